// libFuzzer target of tidewire's OSON decoder.
#define TIDEWIRE_CHECK check_oson
#include "tidewire_target.inc"
