// Form-field trees that no organizer program writes: values of every PDF type and a field tree
// whose /Kids lead back to an ancestor.
#include <gtest/gtest.h>
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <functional>
#include <string>

#include "main/run.h"
#include "reading/organizer_document.h"
#include "robustness_support.h"
#include "support/pdf_builder.h"

namespace {

using robustness::TempFolder;

// The dictionary of the first top-level field and of its first kid.
std::pair<pdf_obj*, pdf_obj*> parent_and_kid(fixture::PdfBuilder& pdf) {
    // Both pointers are borrowed from the document that pdf holds: the MuPDF getters add no
    // reference, so callers must not drop them and may use them only while the builder lives.
    auto* ctx = static_cast<fz_context*>(pdf.raw_context());
    auto* doc = static_cast<pdf_document*>(pdf.raw_document());
    pdf_obj* fields = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/AcroForm/Fields");
    pdf_obj* parent = pdf_array_get(ctx, fields, 0);
    pdf_obj* kid = pdf_array_get(ctx, pdf_dict_get(ctx, parent, PDF_NAME(Kids)), 0);
    return {parent, kid};
}

// One value to store under /V and the text the reader must make of it. The name becomes part of
// the test's name, so it has to be unique and made of letters, digits or underscores. The value
// function returns a new reference that its caller must drop.
struct ValueCase {
    std::string name;
    std::function<pdf_obj*(fz_context*, pdf_document*)> value;
    std::string text;
};

class OddFieldValue : public testing::TestWithParam<ValueCase> {};

TEST_P(OddFieldValue, IsTakenAsText) {
    fixture::PdfBuilder pdf;
    pdf.add_page();
    pdf.add_text(0, "Page", 50, 50);
    pdf.add_text_field("client.value", "placeholder", "default");
    auto* ctx = static_cast<fz_context*>(pdf.raw_context());
    auto* doc = static_cast<pdf_document*>(pdf.raw_document());
    // The dot in "client.value" makes two levels, a parent "client" and a kid "value"; the text
    // stands on the kid, so /V is replaced there.
    pdf_obj* field = parent_and_kid(pdf).second;
    pdf_obj* value = GetParam().value(ctx, doc);
    // The dictionary takes a reference of its own, so the one made by the case is dropped right
    // after; without that drop the object would leak.
    pdf_dict_put(ctx, field, PDF_NAME(V), value);
    pdf_drop_obj(ctx, value);
    TempFolder folder;
    pdf.save((folder / "odd.pdf").string());

    corvane::OrganizerDocument document((folder / "odd.pdf").string());
    const auto& fields = document.form_fields();

    // The parent is listed as well as its kid, and ahead of it, each under its full dotted name.
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0].first, "client");
    EXPECT_EQ(fields[1].first, "client.value");
    // The value is an optional: where a case expects "", an absent value would fail, so the reader
    // has to give an empty text.
    EXPECT_EQ(fields[1].second.value, GetParam().text);
    EXPECT_EQ(fields[1].second.default_value, "default");
}

// The length is passed on because UTF-16 text holds zero bytes, which would end a C string early.
pdf_obj* utf16(fz_context* ctx, const std::string& bytes) {
    return pdf_new_string(ctx, bytes.data(), bytes.size());
}

INSTANTIATE_TEST_SUITE_P(
    Values, OddFieldValue,
    testing::Values(
        ValueCase{"Array",
                  [](fz_context* ctx, pdf_document* doc) {
                      pdf_obj* a = pdf_new_array(ctx, doc, 3);
                      pdf_array_push_text_string(ctx, a, "one");
                      pdf_array_push_name(ctx, a, "Two");
                      pdf_array_push_int(ctx, a, 3);
                      return a;
                  },
                  "one, /Two, 3"},
        ValueCase{"Name", [](fz_context* ctx, pdf_document*) { return pdf_new_name(ctx, "Yes"); },
                  "/Yes"},
        ValueCase{"Integer", [](fz_context* ctx, pdf_document*) { return pdf_new_int(ctx, -42); },
                  "-42"},
        ValueCase{"Real", [](fz_context* ctx, pdf_document*) { return pdf_new_real(ctx, 2.5f); },
                  "2.5"},
        ValueCase{"Utf16BigEndian",
                  [](fz_context* ctx, pdf_document*) {
                      // The explicit 10 keeps the zero bytes: two for the byte order mark, then
                      // four units of two bytes, 004D, 00FC, 0072 and 20AC, which are M, ü, r and
                      // €. Without it the string would end after the mark.
                      return utf16(ctx, std::string("\xFE\xFF\x00M\x00\xFC\x00r\x20\xAC", 10));
                  },
                  "Mür€"},
        ValueCase{"Utf16Empty",
                  [](fz_context* ctx, pdf_document*) { return utf16(ctx, "\xFE\xFF"); }, ""},
        ValueCase{"Dictionary",
                  [](fz_context* ctx, pdf_document* doc) { return pdf_new_dict(ctx, doc, 1); },
                  ""}),
    [](const auto& info) { return info.param.name; });

// "a" has the kid "a.b"; then "a.b" lists "a" as its kid and "a" lists itself.
void add_kids_cycle(fixture::PdfBuilder& pdf) {
    auto* ctx = static_cast<fz_context*>(pdf.raw_context());
    auto [parent, kid] = parent_and_kid(pdf);
    // An array element comes back as stored, so an indirect reference stays one and the pushes
    // below link to the field instead of copying it.
    pdf_obj* parent_ref = pdf_array_get(
        ctx,
        pdf_dict_getp(ctx, pdf_trailer(ctx, static_cast<pdf_document*>(pdf.raw_document())),
                      "Root/AcroForm/Fields"),
        0);
    // The /Kids of "a" now hold "a.b" and then "a" itself.
    pdf_array_push(ctx, pdf_dict_get(ctx, parent, PDF_NAME(Kids)), parent_ref);
    // The kid had been a leaf; it keeps its /V beside the new /Kids. The array belongs to the
    // dictionary, so it isn't dropped here.
    pdf_obj* kids = pdf_dict_put_array(ctx, kid, PDF_NAME(Kids), 1);
    pdf_array_push(ctx, kids, parent_ref);
}

TEST(KidsCycle, EveryFieldIsListedOnce) {
    fixture::PdfBuilder pdf;
    pdf.add_page();
    pdf.add_text(0, "Page", 50, 50);
    pdf.add_text_field("a.b", "kept", std::nullopt);
    add_kids_cycle(pdf);
    TempFolder folder;
    pdf.save((folder / "cycle.pdf").string());

    corvane::OrganizerDocument document((folder / "cycle.pdf").string());
    const auto& fields = document.form_fields();

    // A walk from "a" meets "a" again twice, below "a.b" and as its own second kid; neither
    // meeting may add an entry or start another round.
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0].first, "a");
    EXPECT_FALSE(fields[0].second.value.has_value());
    EXPECT_EQ(fields[1].first, "a.b");
    // Having /Kids does not cost "a.b" its own value.
    EXPECT_EQ(fields[1].second.value, "kept");
}

// The two products whose readers read form fields run over the cyclic file to their end and
// say that no page of it is one of their forms (UltraTax after identifying client 77 by the
// field name).
TEST(KidsCycle, RunsOfTheFormReadingProductsEnd) {
    fixture::PdfBuilder pdf;
    pdf.add_page();
    pdf.add_text(0, "Page", 50, 50);
    pdf.add_text_field("CSIEORG2024_77.name", "Lee", std::nullopt);
    add_kids_cycle(pdf);
    TempFolder folder;
    pdf.save((folder / "cycle.pdf").string());

    const auto drake = robustness::run_in_process(folder, "drake");
    EXPECT_EQ(drake.status, corvane::exit_failed);
    // The whole outcome is compared, so an additional line would fail the test too; the 1 is the
    // single page added above.
    EXPECT_EQ(main_test::outcome_of(drake.out),
              std::string(corvane::error_message_no_data_found) +
                  "\n\nError: cycle.pdf: no page is a Drake organizer form (0 of 1 pages "
                  "recognised)\n");

    const auto ultratax = robustness::run_in_process(folder, "ultratax");
    EXPECT_EQ(ultratax.status, corvane::exit_failed) << ultratax.out;
    EXPECT_EQ(main_test::outcome_of(ultratax.out),
              std::string(corvane::error_message_no_data_found) +
                  "\n\nError: cycle.pdf: no page is a Ultratax organizer form (0 of 1 pages "
                  "recognised)\n");
}

}  // namespace
