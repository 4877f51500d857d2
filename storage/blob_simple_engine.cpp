/*
 * Each operation defined here goes straight to one helper that throws EhvBaseException with
 * kNotSupported, so no argument is looked at and no block is read or changed. EndTransaction, an
 * empty inline in the class, is the exception: it returns normally.
 */
#include "storage/blob_simple_engine.h"

#include "storage/engine_error.h"

namespace halvo {

namespace {

// The [[noreturn]] mark lets methods that return a value consist of this call alone, with no dummy
// return. It must keep throwing on every path, since returning from it would be undefined
// behaviour.
[[noreturn]] void Unsupported() {
  throw EhvBaseException(hverr::kNotSupported,
                         std::string(kOrgMessage) + " [the BLOB engine \"hv1xSimple\" cannot be used]");
}

}  // namespace

// A null descriptor is refused like any other.
void ThvSimpleBlobEngine::CheckDescriptor(const ThvBlobDescriptor*) { Unsupported(); }
void ThvSimpleBlobEngine::Create(ThvBaseTransaction&) { Unsupported(); }
ThvBlobNumber ThvSimpleBlobEngine::CreateBlob(ThvBaseTransaction&) { Unsupported(); }
ThvBlobNumber ThvSimpleBlobEngine::CreateLinkedBlob(ThvBaseTransaction&, const ThvLinkedBlob&) { Unsupported(); }
ThvBlobNumber ThvSimpleBlobEngine::CreateFileBlob(ThvBaseTransaction&, const std::string&) { Unsupported(); }
void ThvSimpleBlobEngine::DeleteBlob(ThvBaseTransaction&, ThvBlobNumber) { Unsupported(); }
bool ThvSimpleBlobEngine::DropBlobIfEmpty(ThvBaseTransaction&, ThvBlobNumber) { Unsupported(); }
uint64_t ThvSimpleBlobEngine::GetLength(ThvBaseTransaction*, ThvBlobNumber) { Unsupported(); }
std::string ThvSimpleBlobEngine::GetFileName(ThvBaseTransaction*, ThvBlobNumber) { Unsupported(); }
ThvLinkedBlob ThvSimpleBlobEngine::GetLinkedBlob(ThvBaseTransaction*, ThvBlobNumber) { Unsupported(); }
uint64_t ThvSimpleBlobEngine::Read(ThvBaseTransaction*, ThvBlobNumber, uint64_t, uint64_t, TStream&) { Unsupported(); }
void ThvSimpleBlobEngine::Truncate(ThvBaseTransaction&, ThvBlobNumber, uint64_t) { Unsupported(); }
void ThvSimpleBlobEngine::Write(ThvBaseTransaction&, ThvBlobNumber, uint64_t, uint64_t, const void*) { Unsupported(); }

}  // namespace halvo
