// Every test program runs the engine over the production techniques unless a
// test installs a table of its own, as the module does when it loads.
#include "techniques/techniques.hpp"

namespace {

const bool installed = [] {
    VM::core::use_techniques(VM::techniques::table());
    return true;
}();

}  // namespace
