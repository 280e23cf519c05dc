#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Cuts an XML document that arrives in pieces into its elements at one depth (the root is
// depth 0), so that a large part (a sheet's rows, a shared-string table) is parsed one small
// element at a time instead of as a whole document. Comments, CDATA sections, processing
// instructions and quoted attribute values are skipped correctly; a document type declaration
// is refused. Elements are handed over as the complete text of one or more consecutive
// elements of the same parent (with nothing but white space, comments or processing
// instructions between them), with the local name of that parent (namespace prefix dropped);
// the handler may change the text.
class XmlElementStream {
  public:
    using Handler = std::function<void(std::string_view parent, char* data, std::size_t size)>;

    // Throws WorkbookReadError("... too large") when one element, or any single markup token,
    // exceeds `max_element_bytes`.
    XmlElementStream(int depth, std::uint64_t max_element_bytes, std::string part_name,
                     Handler handler);

    // Takes the next piece of the document. Throws WorkbookReadError when it is not XML.
    void feed(const char* data, std::size_t size);
    // Checks that the document ended with every element closed.
    void finish();

  private:
    void scan();
    void add_to_batch(std::size_t start, std::size_t end);
    void flush();
    [[noreturn]] void damaged(const std::string& what) const;
    [[noreturn]] void too_large() const;

    int target_depth_;
    std::uint64_t max_element_bytes_;
    std::string part_name_;
    Handler handler_;

    std::string buffer_;
    std::size_t position_ = 0;              // next byte to look at
    std::size_t element_start_ = SIZE_MAX;  // start of the element being collected
    // A token whose end has not arrived yet: where it starts and how far it was searched.
    std::size_t token_start_ = SIZE_MAX;
    std::size_t token_searched_ = 0;
    char token_quote_ = 0;
    int depth_ = 0;
    bool seen_root_ = false;
    std::vector<std::string> open_names_;
    // Complete elements not handed over yet.
    std::size_t batch_start_ = SIZE_MAX;
    std::size_t batch_end_ = 0;
    std::string batch_parent_;  // local names of the open elements above the depth
};

}  // namespace corvane
