#pragma once

// The rapidxml headers, for the encoder and for the tests, benchmarks and fuzz target that handle
// its documents. Once inlined into our code, rapidxml's node links trip GCC's maybe-uninitialized
// analysis (a false positive: a link is read only after it was set), also though the headers are
// system headers; the warning is silenced for these headers alone, so that every build keeps
// warnings as errors.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <rapidxml/rapidxml.hpp>
#include <rapidxml/rapidxml_print.hpp>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
