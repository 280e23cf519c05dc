/*
 * Cuts an XML part that arrives in pieces into its elements at one chosen depth, and hands them to
 * a handler as raw text with the local name of their parent. feed() appends a piece, scan() moves
 * through the complete tokens, add_to_batch() joins neighbouring elements into one run and flush()
 * passes it on. Positions are offsets into buffer_, with SIZE_MAX for none, and feed() shifts them
 * when it drops consumed bytes. finish() must follow the last piece, since it is what notices a
 * part that ends early.
 */
#include "workbook/workbook_xml_stream.h"

#include <algorithm>

#include "workbook/workbook_cells.h"

namespace corvane {

namespace {

// Consumed bytes left at the front of the buffer stay below this size after each feed().
constexpr std::size_t compact_threshold = 1 << 20;
// Elements handed over together: one parse for many small elements.
constexpr std::size_t batch_bytes = 256 << 10;

bool is_name_end(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '>';
}

}  // namespace

// Depth 0 is the root. max_element_bytes limits an element and also any unfinished token.
XmlElementStream::XmlElementStream(int depth, std::uint64_t max_element_bytes,
                                   std::string part_name, Handler handler)
    : target_depth_(depth),
      max_element_bytes_(max_element_bytes),
      part_name_(std::move(part_name)),
      handler_(std::move(handler)) {}

// Throws, and callers rely on that: the code after a call assumes that its check held.
void XmlElementStream::damaged(const std::string& what) const {
    throw WorkbookReadError("it is damaged: '" + part_name_ + "' is not valid XML (" + what + ")");
}

void XmlElementStream::too_large() const {
    throw WorkbookLimitError("an element of '" + part_name_ + "' is too large (over " +
                             std::to_string(max_element_bytes_ >> 10) + " KB)");
}

// A piece may end anywhere, even inside a tag. The handler runs within this call, on a pointer
// into buffer_ that is good only until the handler returns.
void XmlElementStream::feed(const char* data, std::size_t size) {
    buffer_.append(data, size);
    scan();
    // Must come before the erase below, which would move the bytes the batch offsets point to.
    flush();
    // What is kept: the element being collected, else the unfinished token, else nothing.
    std::size_t keep = element_start_ != SIZE_MAX ? element_start_
                       : token_start_ != SIZE_MAX ? token_start_
                                                  : position_;
    // Refuses an unfinished element while it grows, without waiting for its end tag.
    if (buffer_.size() - keep > max_element_bytes_)
        too_large();
    // Erasing moves the kept bytes, so it waits until enough is consumed: 300 of 1,000 bytes stay,
    // 500 of 1,000 are dropped.
    if (keep >= compact_threshold || keep * 2 >= buffer_.size()) {
        buffer_.erase(0, keep);
        position_ -= keep;
        if (element_start_ != SIZE_MAX)
            element_start_ -= keep;
        if (token_start_ != SIZE_MAX) {
            token_start_ -= keep;
            token_searched_ -= keep;
        }
    }
}

void XmlElementStream::add_to_batch(std::size_t start, std::size_t end) {
    // An element that starts and ends within one piece is not caught by the check in feed().
    if (end - start > max_element_bytes_)
        too_large();
    std::string_view parent = open_names_.empty() ? std::string_view() : open_names_.back();
    if (batch_start_ != SIZE_MAX && parent != batch_parent_)
        flush();
    if (batch_start_ == SIZE_MAX) {
        batch_start_ = start;
        batch_parent_ = parent;
    }
    batch_end_ = end;
    if (batch_end_ - batch_start_ >= batch_bytes)
        flush();
}

void XmlElementStream::flush() {
    if (batch_start_ == SIZE_MAX)
        return;
    std::size_t start = batch_start_;
    // Cleared before the call, so a handler that throws does not leave the same run to be handed
    // over again.
    batch_start_ = SIZE_MAX;
    handler_(batch_parent_, buffer_.data() + start, batch_end_ - start);
}

// An empty part fails too, as no root was seen. No flush is needed, because feed() leaves no batch
// behind.
void XmlElementStream::finish() {
    if (token_start_ != SIZE_MAX || depth_ != 0 || !seen_root_)
        damaged("it ends early");
}

// Works token by token until the bytes run out. An unfinished token keeps its start, how far it
// was searched and any open quote in the members, so the next call goes on from there. open_names_
// holds the open elements above the target depth.
void XmlElementStream::scan() {
    while (true) {
        if (token_start_ == SIZE_MAX) {
            std::size_t lt = buffer_.find('<', position_);
            if (lt == std::string::npos) {
                position_ = buffer_.size();
                return;
            }
            token_start_ = lt;
            token_searched_ = lt + 1;
            token_quote_ = 0;
        }
        const std::size_t start = token_start_;
        const std::string_view rest(buffer_.data() + start, buffer_.size() - start);
        if (rest.size() < 2)
            return;

        // Markup that is not an element: skipped up to its terminator.
        std::string_view opening, terminator;
        if (rest[1] == '?') {
            opening = "<?";
            terminator = "?>";
        } else if (rest[1] == '!') {
            constexpr std::string_view comment = "<!--", cdata = "<![CDATA[";
            if (rest.substr(0, comment.size()) == comment) {
                opening = comment;
                terminator = "-->";
            } else if (rest.substr(0, cdata.size()) == cdata) {
                opening = cdata;
                // A piece may stop inside the opening: "<![CD" waits for more, while "<!D" can
                // become neither and is refused.
                terminator = "]]>";
            } else if (rest.size() < cdata.size() && (comment.substr(0, rest.size()) == rest ||
                                                      cdata.substr(0, rest.size()) == rest)) {
                return;  // not enough to tell yet
            } else {
                damaged("a document type declaration");
            }
        }
        std::size_t end = 0;
        if (!terminator.empty()) {
            // Searching behind the opening keeps "<!-->" from passing as a whole comment.
            std::size_t from = std::max(token_searched_, start + opening.size());
            std::size_t found = buffer_.find(terminator, from);
            if (found == std::string::npos) {
                // The terminator may be split between pieces, such as "--" and then ">", so the
                // last bytes are searched again.
                token_searched_ = std::max(from, buffer_.size() >= terminator.size() - 1
                                                     ? buffer_.size() - (terminator.size() - 1)
                                                     : std::size_t{0});
                return;
            }
            end = found + terminator.size();
            if (opening == "<![CDATA[" && depth_ == 0)
                damaged("text outside the root element");
            position_ = end;
            token_start_ = SIZE_MAX;
            continue;
        }

        // A start or end tag: up to the first ">" outside a quoted attribute value.
        std::size_t i = token_searched_;
        for (; i < buffer_.size(); ++i) {
            char c = buffer_[i];
            if (token_quote_ != 0) {
                if (c == token_quote_)
                    token_quote_ = 0;
            } else if (c == '"' || c == '\'') {
                token_quote_ = c;
            } else if (c == '>') {
                break;
            } else if (c == '<') {
                damaged("a \"<\" inside a tag");
            }
        }
        if (i == buffer_.size()) {
            token_searched_ = i;
            return;
        }
        end = i + 1;
        const bool closing = rest[1] == '/';
        // A slash inside a quoted value is followed by its quote, so it does not match here.
        const bool self_closing = !closing && buffer_[i - 1] == '/';
        std::size_t name_start = start + (closing ? 2 : 1);
        std::size_t name_end = name_start;
        while (name_end < end && !is_name_end(buffer_[name_end]))
            ++name_end;
        if (name_end == name_start)
            damaged("a tag without a name");
        std::string_view name(buffer_.data() + name_start, name_end - name_start);
        if (auto colon = name.rfind(':'); colon != std::string_view::npos)
            name.remove_prefix(colon + 1);

        position_ = end;
        token_start_ = SIZE_MAX;
        if (closing) {
            if (depth_ == 0)
                damaged("an end tag without its start");
            --depth_;
            // Deeper end tags only lower depth_; the one that returns it to the target closes the
            // collected element.
            if (depth_ == target_depth_ && element_start_ != SIZE_MAX) {
                std::size_t element = element_start_;
                element_start_ = SIZE_MAX;
                add_to_batch(element, end);
            } else if (depth_ < target_depth_) {
                // The parent is ending, so its batch goes out before its name is removed and no
                // run reaches into the next parent.
                flush();
                if (!open_names_.empty())
                    open_names_.pop_back();
            }
            continue;
        }
        if (depth_ == 0) {
            if (seen_root_)
                damaged("a second root element");
            seen_root_ = true;
        }
        // depth_ is still this element's own depth. With a target of 2, <a><b><c/></b></a> puts a
        // and b in open_names_ and batches c under b.
        if (depth_ == target_depth_) {
            if (self_closing) {
                add_to_batch(start, end);
            } else {
                element_start_ = start;
            }
        } else if (depth_ < target_depth_ && !self_closing) {
            open_names_.emplace_back(name);
        }
        // A self-closing element has no end tag to lower the depth again.
        if (!self_closing)
            ++depth_;
    }
}

}  // namespace corvane
