// What the hooks' wrappers of the system-call table share.
#pragma once

#include <cerrno>
#include <tuple>

// Makes the call `next` with `args`, then hands its result to `note` (which looks at what the
// call did, or plays the board), leaving errno as the call left it.
template <class Result, class... Parameters, class Note>
Result CallAndNote(Result (*next)(Parameters...), std::tuple<Parameters&...> args, Note note) {
  Result result = std::apply(next, args);
  const int err = errno;
  note(result);
  errno = err;
  return result;
}
