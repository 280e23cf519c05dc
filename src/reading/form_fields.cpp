#include "reading/mupdf_text.h"

// The AcroForm field walk: /AcroForm /Fields depth-first in array order, parent before kids. A
// node with /T is a field whose fully qualified name joins the /T of its /Parent chain and its
// own with ".", as MuPDF names a widget's field; one record per name, /V and /DV each from the
// first field object of that name that has it, as UTF-8 text (text strings decoded from
// PDFDocEncoding or UTF-16, a name as "/Name", a number as its digits). The pages' widget
// annotations then note on each record the pages holding its widgets.

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace corvane::mupdf {

namespace {

const char* text_string(fz_context* ctx, pdf_obj* obj) {
    const char* volatile text = nullptr;
    fz_try(ctx) {
        text = pdf_to_text_string(ctx, obj);
    }
    fz_catch(ctx) {
        text = nullptr;
    }
    return text;
}

pdf_obj* form_field_array(fz_context* ctx, pdf_document* doc) {
    pdf_obj* volatile fields = nullptr;
    fz_try(ctx) {
        fields = pdf_dict_getl(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root), PDF_NAME(AcroForm),
                               PDF_NAME(Fields), nullptr);
    }
    fz_catch(ctx) {
        fields = nullptr;
    }
    return fields;
}

// A copy of the text of a text string held in a stream (the PDF reference allows a field's
// value as a stream), decoded as a string object would be; fz_free it. Null when the stream
// cannot be read.
char* stream_text_copy(fz_context* ctx, pdf_obj* stream) {
    fz_buffer* buffer = nullptr;
    pdf_obj* string = nullptr;
    char* volatile text = nullptr;
    fz_var(buffer);
    fz_var(string);
    fz_try(ctx) {
        buffer = pdf_load_stream(ctx, stream);
        unsigned char* data = nullptr;
        const std::size_t size = fz_buffer_storage(ctx, buffer, &data);
        string = pdf_new_string(ctx, reinterpret_cast<const char*>(data), size);
        text = fz_strdup(ctx, pdf_to_text_string(ctx, string));
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, string);
        fz_drop_buffer(ctx, buffer);
    }
    fz_catch(ctx) {
        text = nullptr;
    }
    return text;
}

std::string stream_text(fz_context* ctx, pdf_obj* stream) {
    char* text = stream_text_copy(ctx, stream);
    if (!text)
        return {};
    std::string out(text);
    fz_free(ctx, text);
    return out;
}

std::string number_text(float value) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// A form value as text: strings decoded to UTF-8, names as "/Name", numbers as their digits.
std::string value_text(fz_context* ctx, pdf_obj* value) {
    if (pdf_is_string(ctx, value)) {
        const char* text = text_string(ctx, value);
        return text ? text : "";
    }
    if (pdf_is_name(ctx, value))
        return std::string("/") + pdf_to_name(ctx, value);
    if (pdf_is_int(ctx, value))
        return std::to_string(pdf_to_int64(ctx, value));
    if (pdf_is_real(ctx, value))
        return number_text(pdf_to_real(ctx, value));
    if (pdf_is_bool(ctx, value))
        return pdf_to_bool(ctx, value) ? "true" : "false";
    if (pdf_is_stream(ctx, value))
        return stream_text(ctx, value);
    if (pdf_is_array(ctx, value)) {
        std::string joined;
        const int n = pdf_array_len(ctx, value);
        for (int i = 0; i < n; ++i) {
            if (i)
                joined += ", ";
            pdf_obj* item = pdf_array_get(ctx, value, i);
            if (!pdf_is_array(ctx, item))
                joined += value_text(ctx, item);
        }
        return joined;
    }
    return {};
}

// A field's partial name (/T) as text, or nothing when the node has none.
std::optional<std::string> partial_name(fz_context* ctx, pdf_obj* node) {
    pdf_obj* partial = pdf_dict_get(ctx, node, PDF_NAME(T));
    if (!partial)
        return std::nullopt;
    const char* text = pdf_is_string(ctx, partial) ? text_string(ctx, partial) : nullptr;
    return text ? std::string(text) : value_text(ctx, partial);
}

// The fully qualified name of a field or widget as MuPDF names it: the /T of the node and of
// every node up its /Parent chain that has one, outermost first, joined by ".". A chain that
// runs in a circle or deeper than 256 stops there.
std::string qualified_name(fz_context* ctx, pdf_obj* node) {
    std::vector<std::string> parts;
    std::set<int> seen;
    for (int depth = 0; pdf_is_dict(ctx, node) && depth <= 256; ++depth) {
        if (pdf_is_indirect(ctx, node) && !seen.insert(pdf_to_num(ctx, node)).second)
            break;
        if (auto own = partial_name(ctx, node))
            parts.push_back(std::move(*own));
        node = pdf_dict_get(ctx, node, PDF_NAME(Parent));
    }
    std::string name;
    for (auto part = parts.rbegin(); part != parts.rend(); ++part)
        name += (name.empty() ? "" : ".") + *part;
    return name;
}

// Collects the form's fields: one record per fully qualified name, at the place where the name
// first occurs; /V and /DV each come from the first field object of that name that has them.
class FieldCollector {
  public:
    FieldCollector(fz_context* ctx, FormFieldTable& out) : ctx_(ctx), out_(out) {}

    // Depth-first from `node`, parent before kids. A field names itself through its /Parent
    // chain, so a kid that /Fields lists before its parent, or without it, gets its whole name;
    // a kid without /Parent takes the name of the node it was reached from.
    void walk(pdf_obj* node, const std::string& reached_from, int depth) {
        if (!pdf_is_dict(ctx_, node) || depth > 256)
            return;
        if (pdf_is_indirect(ctx_, node) && !visited_.insert(pdf_to_num(ctx_, node)).second)
            return;
        std::string name = reached_from;
        if (auto own = partial_name(ctx_, node)) {
            if (pdf_dict_get(ctx_, node, PDF_NAME(Parent)))
                name = qualified_name(ctx_, node);
            else
                name = reached_from.empty() ? *own : reached_from + "." + *own;
            FormField& field = record(name);
            if (!field.value) {
                if (pdf_obj* v = pdf_dict_get(ctx_, node, PDF_NAME(V)))
                    field.value = value_text(ctx_, v);
            }
            if (!field.default_value) {
                if (pdf_obj* dv = pdf_dict_get(ctx_, node, PDF_NAME(DV)))
                    field.default_value = value_text(ctx_, dv);
            }
        }
        pdf_obj* kids = pdf_dict_get(ctx_, node, PDF_NAME(Kids));
        if (!pdf_is_array(ctx_, kids))
            return;
        const int n = pdf_array_len(ctx_, kids);
        for (int i = 0; i < n; ++i)
            walk(pdf_array_get(ctx_, kids, i), name, depth + 1);
    }

    // Notes `page` on the field that a widget annotation of that page belongs to (the widget's
    // own name through its /Parent chain); a widget of no collected field is passed over.
    void note_widget(pdf_obj* annot, int page) {
        if (!pdf_name_eq(ctx_, pdf_dict_get(ctx_, annot, PDF_NAME(Subtype)), PDF_NAME(Widget)))
            return;
        auto found = index_.find(qualified_name(ctx_, annot));
        if (found == index_.end())
            return;
        auto& pages = out_[found->second].second.pages;
        if (std::find(pages.begin(), pages.end(), page) == pages.end())
            pages.push_back(page);
    }

  private:
    FormField& record(const std::string& name) {
        auto [at, added] = index_.emplace(name, out_.size());
        if (added)
            out_.emplace_back(name, FormField{});
        return out_[at->second].second;
    }

    fz_context* ctx_;
    FormFieldTable& out_;
    std::set<int> visited_;
    std::map<std::string, std::size_t> index_;
};

// The document's page count, or 0 when the page tree cannot give it.
int page_total(fz_context* ctx, pdf_document* doc) {
    volatile int pages = 0;
    fz_try(ctx) {
        pages = pdf_count_pages(ctx, doc);
    }
    fz_catch(ctx) {
        pages = 0;
    }
    return pages;
}

// The page object of page `page`, or null when the page tree cannot give it.
pdf_obj* page_object(fz_context* ctx, pdf_document* doc, int page) {
    pdf_obj* volatile obj = nullptr;
    fz_try(ctx) {
        obj = pdf_lookup_page_obj(ctx, doc, page);
    }
    fz_catch(ctx) {
        obj = nullptr;
    }
    return obj;
}

bool is_widget(fz_context* ctx, pdf_obj* annot) {
    return pdf_name_eq(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Subtype)), PDF_NAME(Widget));
}

// The page's /Annots array, or null.
pdf_obj* page_annotations(fz_context* ctx, pdf_document* doc, int page) {
    pdf_obj* annots = pdf_dict_get(ctx, page_object(ctx, doc, page), PDF_NAME(Annots));
    return pdf_is_array(ctx, annots) ? annots : nullptr;
}

// The outermost node of a widget's /Parent chain (the widget itself without one); a chain that
// runs in a circle or deeper than 256 stops there.
pdf_obj* field_root(fz_context* ctx, pdf_obj* node) {
    std::set<int> seen;
    for (int depth = 0; depth <= 256; ++depth) {
        if (pdf_is_indirect(ctx, node) && !seen.insert(pdf_to_num(ctx, node)).second)
            break;
        pdf_obj* parent = pdf_dict_get(ctx, node, PDF_NAME(Parent));
        if (!pdf_is_dict(ctx, parent))
            break;
        node = parent;
    }
    return node;
}

// The nearest /`key` up a widget's /Parent chain, as text.
std::optional<std::string> inherited_value(fz_context* ctx, pdf_obj* node, pdf_obj* key) {
    std::set<int> seen;
    for (int depth = 0; pdf_is_dict(ctx, node) && depth <= 256; ++depth) {
        if (pdf_is_indirect(ctx, node) && !seen.insert(pdf_to_num(ctx, node)).second)
            break;
        if (pdf_obj* value = pdf_dict_get(ctx, node, key))
            return value_text(ctx, value);
        node = pdf_dict_get(ctx, node, PDF_NAME(Parent));
    }
    return std::nullopt;
}

}  // namespace

FormFieldTable read_form_fields(fz_context* ctx, pdf_document* doc) {
    FormFieldTable table;
    FieldCollector collector(ctx, table);
    pdf_obj* fields = form_field_array(ctx, doc);
    const int pages = page_total(ctx, doc);
    if (pdf_is_array(ctx, fields)) {
        const int n = pdf_array_len(ctx, fields);
        for (int i = 0; i < n; ++i)
            collector.walk(pdf_array_get(ctx, fields, i), "", 0);
    } else {
        // Widgets without /AcroForm (left so by tools that copy pages): viewers still show
        // them, so their fields are read from the pages, in page order.
        for (int page = 0; page < pages; ++page) {
            pdf_obj* annots = page_annotations(ctx, doc, page);
            const int count = annots ? pdf_array_len(ctx, annots) : 0;
            for (int a = 0; a < count; ++a) {
                pdf_obj* annot = pdf_array_get(ctx, annots, a);
                if (is_widget(ctx, annot))
                    collector.walk(field_root(ctx, annot), "", 0);
            }
        }
    }
    for (int page = 0; !table.empty() && page < pages; ++page) {
        pdf_obj* annots = page_annotations(ctx, doc, page);
        const int count = annots ? pdf_array_len(ctx, annots) : 0;
        for (int a = 0; a < count; ++a)
            collector.note_widget(pdf_array_get(ctx, annots, a), page);
    }
    return table;
}

std::vector<PageWidget> read_page_widgets(fz_context* ctx, pdf_document* doc, int page) {
    std::vector<PageWidget> widgets;
    pdf_obj* annots = page_annotations(ctx, doc, page);
    const int count = annots ? pdf_array_len(ctx, annots) : 0;
    for (int a = 0; a < count; ++a) {
        pdf_obj* annot = pdf_array_get(ctx, annots, a);
        if (!is_widget(ctx, annot))
            continue;
        widgets.push_back({qualified_name(ctx, annot), inherited_value(ctx, annot, PDF_NAME(V)),
                           inherited_value(ctx, annot, PDF_NAME(DV))});
    }
    return widgets;
}

bool has_collection(fz_context* ctx, pdf_document* doc) {
    pdf_obj* volatile collection = nullptr;
    fz_try(ctx) {
        collection = pdf_dict_getl(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root), PDF_NAME(Collection),
                                   nullptr);
    }
    fz_catch(ctx) {
        collection = nullptr;
    }
    return collection != nullptr;
}

}  // namespace corvane::mupdf
