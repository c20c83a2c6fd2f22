// Text placed to end where an inaccessible page begins, so that reading a
// byte past its end faults.
#ifndef LINK_TEST_PAGE_END_H_
#define LINK_TEST_PAGE_END_H_

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string_view>

class PageEnd {
 public:
  // Room for text of up to `most` bytes.
  explicit PageEnd(std::size_t most)
      : page(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))),
        readable((most + page) / page * page) {
    void* mapped = mmap(nullptr, readable + page, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::runtime_error("mmap failed");
    bytes = static_cast<char*>(mapped);
    if (mprotect(bytes + readable, page, PROT_NONE) != 0) {
      munmap(bytes, readable + page);
      throw std::runtime_error("mprotect failed");
    }
  }
  PageEnd(const PageEnd&) = delete;
  PageEnd& operator=(const PageEnd&) = delete;
  ~PageEnd() { munmap(bytes, readable + page); }

  // A copy of `text` that ends at the inaccessible page; valid until the
  // next call.
  std::string_view Hold(std::string_view text) {
    if (text.size() > readable) throw std::length_error("text too long");
    char* at = bytes + readable - text.size();
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    return {at, text.size()};
  }

 private:
  std::size_t page;
  std::size_t readable;
  char* bytes = nullptr;
};

#endif  // LINK_TEST_PAGE_END_H_
