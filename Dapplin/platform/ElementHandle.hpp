#pragma once

#include <memory>
#include <utility>

namespace dapplin {

// One user-interface element of another application, as every file-manager source hands it
// on: a reading's observed elements (FinderSnapshot) and the objects of the AT-SPI client.
// Each accessibility implementation (libatspi, the simulated Finder tree) keeps its own data
// behind the handle, so nothing that passes handles around knows which one made them.
//
// Cheap to copy (a shared reference), immutable, safe to pass between threads; a
// default-constructed handle refers to nothing. Two handles are equal when they denote the
// same element of the application's interface, even when they were obtained by different
// requests.
class ElementHandle {
 public:
  // What an implementation keeps per element. Equality of handles is its sameElement.
  class Data {
   public:
    virtual ~Data() = default;
    virtual bool sameElement(const Data& other) const = 0;
  };

  ElementHandle() = default;
  explicit ElementHandle(std::shared_ptr<const Data> data) : data(std::move(data)) {}

  bool isNull() const { return data == nullptr; }
  // For implementations: the data they created the handle with.
  const Data* get() const { return data.get(); }

  friend bool operator==(const ElementHandle& a, const ElementHandle& b) {
    if (a.data == b.data) return true;
    return a.data && b.data && a.data->sameElement(*b.data);
  }

 private:
  std::shared_ptr<const Data> data;
};

}  // namespace dapplin
