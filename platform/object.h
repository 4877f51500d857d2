// The root of objects that lists and components hold by pointer and may own: a virtual destructor
// is all it gives, so an owning list can free what it holds without knowing its type.
#pragma once

namespace halvo {

class TObject {
 public:
  virtual ~TObject() = default;
};

}  // namespace halvo
