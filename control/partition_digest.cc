/*
 * Hands out the script digest the build defines, and stops the build when it is not defined.
 */
#include "control/partition_digest.h"

#ifndef KORVEN_PARTITION_HELPER_SHA256
#error "the build must define KORVEN_PARTITION_HELPER_SHA256 from korven-partitions.ps1"
#endif

namespace korven {

const char* pinned_partition_helper_digest() {
  return KORVEN_PARTITION_HELPER_SHA256;
}

}  // namespace korven
