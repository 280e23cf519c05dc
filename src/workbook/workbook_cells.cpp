/*
 * Stores a workbook's texts compactly and estimates the memory the workbook holds. `add` returns
 * an index that `get` turns back into the text through a span, which says where the characters
 * lie. Equal texts are not merged: each `add` yields a new index.
 */
#include "workbook/workbook_cells.h"

namespace corvane {

namespace {

constexpr std::size_t text_block_bytes = 1 << 20;

}  // namespace

std::uint32_t TextPool::add(std::string_view text) {
    if (spans_.size() >= UINT32_MAX)
        throw WorkbookLimitError("it holds too many texts");
    // Texts above 262144 bytes go elsewhere, so starting a new block leaves less than a quarter of
    // the old one unused.
    if (text.size() > text_block_bytes / 4) {
        // A long text is kept on its own; the block being filled stays the one to fill.
        long_texts_.emplace_back(text);
        // The top bit of `block` marks an index into `long_texts_`; the remaining bits are that
        // index.
        spans_.push_back({long_text_flag | static_cast<std::uint32_t>(long_texts_.size() - 1), 0,
                          static_cast<std::uint32_t>(text.size())});
        return static_cast<std::uint32_t>(spans_.size() - 1);
    }
    // A block is filled only up to its reserved capacity, so appending never reallocates it. With
    // 10 bytes in the first block, "abc" gets the span {0, 10, 3}.
    if (blocks_.empty() || blocks_.back().size() + text.size() > blocks_.back().capacity()) {
        blocks_.emplace_back();
        blocks_.back().reserve(text_block_bytes);
    }
    std::string& block = blocks_.back();
    spans_.push_back({static_cast<std::uint32_t>(blocks_.size() - 1),
                      static_cast<std::uint32_t>(block.size()),
                      static_cast<std::uint32_t>(text.size())});
    block.append(text);
    return static_cast<std::uint32_t>(spans_.size() - 1);
}

std::string_view TextPool::get(std::uint32_t index) const {
    // `at` throws std::out_of_range for an index that `add` never returned.
    const Span& span = spans_.at(index);
    if (span.block & long_text_flag)
        return long_texts_[span.block & ~long_text_flag];
    return std::string_view(blocks_[span.block]).substr(span.offset, span.length);
}

std::uint64_t TextPool::bytes() const {
    // Capacities are summed rather than sizes, because reserved but unused room occupies memory
    // too.
    std::uint64_t total = spans_.capacity() * sizeof(Span);
    for (const auto& block : blocks_)
        total += block.capacity() + sizeof(std::string);
    for (const auto& text : long_texts_)
        total += text.capacity() + sizeof(std::string);
    return total;
}

std::uint64_t SourceWorkbook::kept_bytes() const {
    std::uint64_t total = texts.bytes();
    for (const auto& format : formats)
        total += sizeof(NumberFormat) + format.code.capacity();
    const SheetCells* previous = nullptr;
    for (const auto& sheet : sheets) {
        total += sizeof(SourceSheet) + sheet.name.capacity();
        // Sheets naming the same part share its cells; count them once.
        if (sheet.cells && sheet.cells.get() != previous)
            total += sheet.cells->cells.capacity() * sizeof(StoredCell);
        previous = sheet.cells.get();
    }
    return total;
}

}  // namespace corvane
