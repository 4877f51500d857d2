// The two generations of file header that the process knows.
#pragma once

#include <memory>

#include "storage/file_header_factory.h"

namespace halvo {

std::unique_ptr<ThvBaseFileHeaderAccessFactory> Make1xHeaderFactory();
std::unique_ptr<ThvBaseFileHeaderAccessFactory> Make2xHeaderFactory();

}  // namespace halvo
