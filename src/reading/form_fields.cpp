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

}  // namespace

FormFieldTable read_form_fields(fz_context* ctx, pdf_document* doc) {
    FormFieldTable table;
    pdf_obj* fields = form_field_array(ctx, doc);
    if (!pdf_is_array(ctx, fields))
        return table;
    FieldCollector collector(ctx, table);
    const int n = pdf_array_len(ctx, fields);
    for (int i = 0; i < n; ++i)
        collector.walk(pdf_array_get(ctx, fields, i), "", 0);
    const int pages = table.empty() ? 0 : page_total(ctx, doc);
    for (int page = 0; page < pages; ++page) {
        pdf_obj* annots = pdf_dict_get(ctx, page_object(ctx, doc, page), PDF_NAME(Annots));
        const int count = pdf_is_array(ctx, annots) ? pdf_array_len(ctx, annots) : 0;
        for (int a = 0; a < count; ++a)
            collector.note_widget(pdf_array_get(ctx, annots, a), page);
    }
    return table;
}

}  // namespace corvane::mupdf
