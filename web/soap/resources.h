// The service's built-in documents, embedded into the program when it is built (the files of
// resources/ as byte arrays, written by embed.cmake).
#pragma once

#include <cstddef>

namespace vsoap::resources {

extern const unsigned char kWsdl[];  // the service description (WSDL 1.1, UTF-8)
extern const size_t kWsdlSize;
extern const unsigned char kDisco[];  // the discovery document (UTF-8)
extern const size_t kDiscoSize;
extern const unsigned char kIcon[];  // the site icon
extern const size_t kIconSize;

}  // namespace vsoap::resources
