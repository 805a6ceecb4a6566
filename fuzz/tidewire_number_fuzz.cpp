// libFuzzer target of tidewire's NUMBER decoder.
#define TIDEWIRE_CHECK check_number
#include "tidewire_target.inc"
