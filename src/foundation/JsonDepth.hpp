#pragma once

#include <cstddef>

namespace zqb {

// The deepest nesting of arrays and objects in a JSON text the library reads, whoever wrote it: the gateway,
// the library itself, or another application in a file the users' applications share. Every text goes
// through one reader (`JsonParse`), which refuses a deeper one, so no tree the library builds of a text is
// deeper. Far beyond any record; what walks a tree level by level on the call stack (the JSON library's
// writer and copies, the records' readers) fits a library thread's stack at this depth, and releasing a tree
// (`releaseJson`) walks it in linear time.
inline constexpr std::size_t maxJsonDepth = 512;

}  // namespace zqb
