# Run as a script (cmake -DPAGE=<docs/x.1> -DDATE=<YYYY-MM-DD> -DOUT=<file> -P ManPage.cmake):
# writes the manual page PAGE to OUT with the date of its .TH line set to DATE, the date of the
# changelog's latest entry, so that a page tells the release it documents.
file(READ "${PAGE}" text)
string(REGEX REPLACE "^(\\.TH [^ ]+ [^ ]+ )\"[^\"]*\"" "\\1\"${DATE}\"" text "${text}")
file(WRITE "${OUT}" "${text}")
