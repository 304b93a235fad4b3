#include "base/base64.h"

#include <openssl/evp.h>

namespace base64 {

std::string codificar(std::string_view datos) {
  std::string r(4 * ((datos.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(r.data()),
                                reinterpret_cast<const unsigned char*>(datos.data()), static_cast<int>(datos.size()));
  r.resize(static_cast<std::size_t>(n));
  return r;
}

}  // namespace base64
