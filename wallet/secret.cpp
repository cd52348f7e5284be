/*
 * Wipes memory with explicit_bzero; a null pointer or zero size does nothing.
 */
#include "wallet/secret.hpp"

#include <string.h>

namespace varkesto::wallet {

void secureWipe(void* data, std::size_t size) noexcept {
  if (data && size) explicit_bzero(data, size);
}

}  // namespace varkesto::wallet
