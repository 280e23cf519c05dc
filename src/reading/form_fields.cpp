#include "reading/mupdf_text.h"

// The AcroForm field walk: /AcroForm /Fields depth-first in array order, parent before kids. A
// node with /T is a field whose fully qualified name joins its ancestors' /T and its own with
// "."; /V and /DV are kept when the node itself has them, as UTF-8 text (text strings decoded
// from PDFDocEncoding or UTF-16, a name as "/Name", a number as its digits), as MuPDF's Python
// binding reports a widget's field name and value.

#include <charconv>
#include <set>
#include <string>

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

void walk_fields(fz_context* ctx, pdf_obj* node, const std::string& parent_name,
                 std::set<int>& visited, FormFieldTable& out, int depth) {
    if (!pdf_is_dict(ctx, node) || depth > 256)
        return;
    if (pdf_is_indirect(ctx, node) && !visited.insert(pdf_to_num(ctx, node)).second)
        return;
    std::string name = parent_name;
    pdf_obj* partial = pdf_dict_get(ctx, node, PDF_NAME(T));
    if (partial) {
        const char* text = pdf_is_string(ctx, partial) ? text_string(ctx, partial) : nullptr;
        const std::string own = text ? text : value_text(ctx, partial);
        name = parent_name.empty() ? own : parent_name + "." + own;
        FormField field;
        if (pdf_obj* v = pdf_dict_get(ctx, node, PDF_NAME(V)))
            field.value = value_text(ctx, v);
        if (pdf_obj* dv = pdf_dict_get(ctx, node, PDF_NAME(DV))) {
            field.default_value = value_text(ctx, dv);
        }
        out.emplace_back(name, std::move(field));
    }
    pdf_obj* kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
    if (!pdf_is_array(ctx, kids))
        return;
    const int n = pdf_array_len(ctx, kids);
    for (int i = 0; i < n; ++i)
        walk_fields(ctx, pdf_array_get(ctx, kids, i), name, visited, out, depth + 1);
}

}  // namespace

FormFieldTable read_form_fields(fz_context* ctx, pdf_document* doc) {
    FormFieldTable table;
    pdf_obj* fields = form_field_array(ctx, doc);
    if (pdf_is_array(ctx, fields)) {
        std::set<int> visited;
        const int n = pdf_array_len(ctx, fields);
        for (int i = 0; i < n; ++i)
            walk_fields(ctx, pdf_array_get(ctx, fields, i), "", visited, table, 0);
    }
    return table;
}

}  // namespace corvane::mupdf
