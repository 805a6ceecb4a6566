// libFuzzer target of tidewire's describe-information parser and the column values after it.
#define TIDEWIRE_CHECK check_describe
#include "tidewire_target.inc"
