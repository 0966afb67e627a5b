// Lines another side can make repeat.
//
// Error lines (TBLogError) are written at most 50 a second from one call site (function and
// format); the next line of that site after the second says how many were left out. An always-line
// that another side can make repeat (one per message it sends) goes through TBLogAlwaysRepeatable,
// which keeps the same bound.
#pragma once

void TBLogAlwaysRepeatable(const char* format, ...) __attribute__((format(printf, 1, 2)));
