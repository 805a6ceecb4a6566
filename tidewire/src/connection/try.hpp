#pragma once

// Returns the failure of a fallible read (a `Status` or a `Result`) from the
// enclosing function, which returns a `Status` or a `Result`. Long wire
// layouts read as the sequence of fields they are.
#define TW_TRY(expr)                                                              \
  do {                                                                            \
    if (auto tw_step = (expr); !tw_step) return fail(std::move(tw_step.error())); \
  } while (0)
