// Hooks for the engine's own tests: run the real scoring logic over a table
// of scripted probes, and start again from empty caches. Nothing in the
// module calls them.
#pragma once

#include "engine/vm.hpp"

namespace VM::testing {

// Null restores the table handed over with core::use_techniques.
void use_technique_table(const core::technique_table_t* table);

// Empties the technique cache, the scoreboard and the result memo.
void reset_engine();

// True: full scoring runs call every fresh probe in turn on the calling
// thread, as shortcut runs do; false (as at start) runs the probes that
// wait on threads of their own.
void run_sequentially(bool sequential);

}  // namespace VM::testing
