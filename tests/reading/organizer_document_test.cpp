/*
 * Checks how an OrganizerDocument opens PDF files and what it reads from them, using small files
 * made during each test. Typically a test builds pages in memory with a PdfBuilder, saves them or
 * a cut copy of their bytes in the fixture's temporary folder, opens that path and compares text,
 * words, blocks, search hits or form fields with exact values. The document under test sees only
 * what is on disk, so edits through the builder's raw MuPDF handles must come before the save.
 * Expected failures arrive as DocumentError, and the tests compare its message as well as its
 * type.
 */
#include "reading/organizer_document.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include "pdf_builder.h"
#include "pdf_shapes.h"
#include "reading/organizer_reader.h"
#include "support/temp_folder.h"

namespace {

using corvane::DocumentError;
using corvane::FormField;
using corvane::OrganizerDocument;
using fixture::Corner;
using fixture::PdfBuilder;

// MuPDF helpers for hostile fixtures; each keeps its fz_try free of C++ objects.
int save_encrypted(fz_context* ctx, pdf_document* doc, const char* path, const char* user,
                   const char* owner) {
    // Changed only in the catch branch, after MuPDF's jump back, so its value survives without
    // fz_var. A variable changed inside fz_try and read after a failure would need it.
    int ok = 1;
    fz_try(ctx) {
        pdf_write_options options = pdf_default_write_options;
        options.do_encrypt = PDF_ENCRYPT_AES_128;
        // All bits set grants every permission, so only the passwords can keep a reader out.
        options.permissions = -1;
        // The option fields are fixed-size arrays. The bounded copy ends them with a zero and cuts
        // a password that is too long instead of writing past the array.
        fz_strlcpy(options.upwd_utf8, user, sizeof options.upwd_utf8);
        fz_strlcpy(options.opwd_utf8, owner, sizeof options.opwd_utf8);
        pdf_save_document(ctx, doc, path, &options);
    }
    fz_catch(ctx) {
        ok = 0;
    }
    return ok;
}

// Looks up Root, AcroForm, Fields from the trailer and takes one array entry. The result is
// borrowed, so callers must not drop it. There is no fz_try here: a MuPDF error jumps to the
// caller's, so call it only from inside one.
pdf_obj* top_field(fz_context* ctx, pdf_document* doc, int index) {
    return pdf_array_get(ctx,
                         pdf_dict_getl(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root),
                                       PDF_NAME(AcroForm), PDF_NAME(Fields), nullptr),
                         index);
}

// Ways to alter a field. Some write the value (V) and others the default (DV), so two edits can be
// put on one field without the second replacing the first: int_value then real_value leaves V 42
// and DV 12.5.
enum class Edit {
    name_value,
    int_value,
    real_value,
    utf16_le_value,
    pdfdoc_value,
    parent_value,
    cycle
};

// Changes the top-level field `index` as `edit` says.
int edit_field(fz_context* ctx, pdf_document* doc, int index, Edit edit) {
    int ok = 1;
    fz_try(ctx) {
        pdf_obj* field = top_field(ctx, doc, index);
        switch (edit) {
            case Edit::name_value:
                pdf_dict_put_name(ctx, field, PDF_NAME(V), "Yes");
                break;
            case Edit::int_value:
                pdf_dict_put_int(ctx, field, PDF_NAME(V), 42);
                break;
            case Edit::real_value:
                pdf_dict_put_real(ctx, field, PDF_NAME(DV), 12.5);
                break;
            case Edit::utf16_le_value:
                // The length is given because the text holds a zero byte. FF FE marks
                // little-endian UTF-16, then 4A 00 is J and A9 03 is U+03A9, the Greek Omega. The
                // _drop call takes over the new string, so nothing is left to release here.
                pdf_dict_put_drop(ctx, field, PDF_NAME(V),
                                  pdf_new_string(ctx, "\xFF\xFEJ\x00\xA9\x03", 6));
                break;
            case Edit::pdfdoc_value:
                // With no byte order mark the six bytes count as PDFDocEncoding, where E9 is é and
                // A0 is the euro sign. In Latin-1 A0 would be a no-break space, so this byte tells
                // the two encodings apart.
                pdf_dict_put_drop(ctx, field, PDF_NAME(DV), pdf_new_string(ctx, "Caf\xE9 \xA0", 6));
                break;
            case Edit::parent_value:
                pdf_dict_put_text_string(ctx, field, PDF_NAME(V), "parent");
                break;
            case Edit::cycle: {
                // The field's first kid lists the field itself among its own kids.
                pdf_obj* kid = pdf_array_get(ctx, pdf_dict_get(ctx, field, PDF_NAME(Kids)), 0);
                // Replaces any kids the kid had. Two loops result: a long one, field to kid to
                // field, and a short one, kid to itself. A walk that compared a node only with its
                // direct parent would miss the long one.
                pdf_obj* kids = pdf_dict_put_array(ctx, kid, PDF_NAME(Kids), 2);
                pdf_array_push(ctx, kids, field);
                pdf_array_push(ctx, kids, kid);
                break;
            }
        }
    }
    fz_catch(ctx) {
        ok = 0;
    }
    return ok;
}

// Turns the outcome of opening into a string, so a test can compare whole messages in one line. A
// file that opens gives "opened", which matches no expected message and shows plainly in the
// failure output. Exceptions of other types pass through and fail the test.
std::string open_failure(const std::string& path) {
    try {
        OrganizerDocument doc(path);
    } catch (const DocumentError& e) {
        return e.what();
    }
    return "opened";
}

// Gives each test its own folder member, since GoogleTest constructs a new fixture object per
// test, and a short way from builder to open document.
class OrganizerDocumentTest : public ::testing::Test {
  protected:
    fixture::TempFolder folder;

    // Saves first and opens the saved file, so changes made to the builder afterwards do not reach
    // the returned document. The caller owns that document.
    std::unique_ptr<OrganizerDocument> open(PdfBuilder& builder,
                                            const std::string& name = "doc.pdf") {
        builder.save(folder.file(name));
        return std::make_unique<OrganizerDocument>(folder.file(name));
    }
};

// Files that cannot be read fail with a message naming the file, and nothing crashes.
TEST_F(OrganizerDocumentTest, UnreadableFilesFailNamingTheFile) {
    // Has no PDF header at all, while the next file has one but stops inside its first dictionary.
    // The first is refused by its look, the second only once MuPDF parses it, and so their
    // messages differ in form.
    const auto corrupt = folder.write("corrupt.pdf", "this is not a PDF at all\n\x01\x02\x03");
    const auto header_only =
        folder.write("header only.pdf", "%PDF-1.7\n1 0 obj\n<< /Type /Catalog");
    const auto zero_bytes = folder.write("zero.pdf", "");
    PdfBuilder no_pages;
    no_pages.save(folder.file("empty.pdf"));
    PdfBuilder secret;
    secret.add_page();
    secret.add_text(0, "Confidential", 36, 61);
    // A user password that is not empty is what makes the file need one to open; compare
    // OwnerPasswordOnlyOpens. The assertion stops the test if the file was not written, as the
    // encrypted case below would otherwise report a missing file.
    ASSERT_TRUE(save_encrypted(static_cast<fz_context*>(secret.raw_context()),
                               static_cast<pdf_document*>(secret.raw_document()),
                               folder.file("encrypted.pdf").c_str(), "user-secret",
                               "owner-secret"));

    std::filesystem::create_directory(folder.path() / "folder.pdf");

    // What is no file to open is never opened (a FIFO would wait for a writer for ever).
    struct Named {
        // These messages are compared whole: they begin with the bare file name and carry no
        // "Cannot open" prefix, unlike the cases further down, which quote the full path.
        std::string file;
        std::string message;
    } never_opened[] = {{corrupt, "corrupt.pdf is not a PDF file"},
                        {zero_bytes, "zero.pdf is empty"},
                        {folder.file("folder.pdf"), "folder.pdf is not a regular file"}};
    for (const auto& c : never_opened)
        EXPECT_EQ(open_failure(c.file), c.message);
    // MuPDF's reasons for what it cannot parse or find, and our own.
    struct Case {
        std::string file;
        std::string reason;
    } cases[] = {{header_only, "invalid key in dict"},
                 {folder.file("empty.pdf"), "the PDF has no pages."},
                 {folder.file("encrypted.pdf"), "the PDF is encrypted and needs a password."},
                 {folder.file("missing.pdf"),
                  "cannot open " + folder.file("missing.pdf") + ": No such file or directory"}};
    // The path appears twice for the missing file, once from the common prefix and once in the
    // reason itself.
    for (const auto& c : cases)
        EXPECT_EQ(open_failure(c.file), "Cannot open '" + c.file + "': " + c.reason);
    // The factory function must report a bad file by the same exception type as the constructor.
    EXPECT_THROW(corvane::open_organizer_document(corrupt), DocumentError);
}

// A file cut inside its objects names the pages it could not read; one that lost only its
// cross-reference table is repaired and not damaged.
TEST_F(OrganizerDocumentTest, DamageNamesThePagesNotRead) {
    PdfBuilder builder;
    for (int i = 0; i < 3; ++i) {
        builder.add_page();
        builder.add_text(i, "Line on page " + std::to_string(i + 1), 36, 61);
    }
    const std::string bytes = builder.bytes();
    const auto objects_end = bytes.rfind("endobj");
    ASSERT_NE(objects_end, std::string::npos);

    // Damage is asked for after every page has been read, so that pages found unreadable on the
    // way can be in it. The lambda's plain return type makes the result a copy, independent of
    // later reads.
    const auto read_all = [](OrganizerDocument& doc) {
        for (int n = 0; n < doc.page_count(); ++n)
            EXPECT_NO_THROW(doc.page_text(n));
        return doc.damage();
    };
    // The last "endobj" is six characters long, and the seventh byte keeps the line end after it.
    // All objects are therefore whole and only what follows them, the cross-reference table and
    // trailer, is gone.
    OrganizerDocument repaired(folder.write("repaired.pdf", bytes.substr(0, objects_end + 7)));
    const auto whole = read_all(repaired);
    EXPECT_TRUE(whole.repaired);
    EXPECT_FALSE(whole.any());
    // Repair has to bring back the content too, not just the page count: the last page still has
    // its one block.
    EXPECT_EQ(repaired.page_text(2).blocks.size(), 1u);

    // Cut in the middle of the last stream: what a page needs is lost.
    const auto last_stream = bytes.rfind("stream", bytes.rfind("endstream"));
    ASSERT_NE(last_stream, std::string::npos);
    // The backward search began at the "e" of the last "endstream", so the "stream" inside that
    // word, three characters further on, could not match and the opening keyword was found. Twelve
    // bytes from there keep the keyword and six more, leaving a stream without an end.
    OrganizerDocument cut(folder.write("cut.pdf", bytes.substr(0, last_stream + 12)));
    const auto damage = read_all(cut);
    EXPECT_TRUE(damage.repaired);
    EXPECT_TRUE(damage.any());
    EXPECT_FALSE(damage.pages.empty());
    // Which page is lost depends on the order of objects in the file, so only the range is
    // checked: page numbers count from 0.
    for (const int page : damage.pages)
        EXPECT_TRUE(page >= 0 && page < cut.page_count()) << page;
}

// Text drawn twice a fraction of a point apart (a printer driver's bold) is read once, whole
// lines and strings that continue their own line alike; a real line 2 points below another,
// and other text overprinted at one place, stay.
TEST_F(OrganizerDocumentTest, TextDrawnTwiceIsReadOnce) {
    // One drawing set-up and the lines that should be read from it. The shift applies to every
    // text object on the page, so a case cannot double just one of its lines.
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, double>> lines;  // text, y of its top
        double dx, dy;  // the second drawing of every text object; 0, 0: none
        std::vector<std::string> read;
    } cases[] = {
        {"one character, 0.3 pt", {{"3", 100}}, 0.3, 0, {"3"}},
        {"one character, 0.5 pt", {{"1", 100}}, 0.5, -0.5, {"1"}},
        {"a line, 0.3 pt", {{"Hello World", 100}}, 0.3, 0, {"Hello World"}},
        {"a line, 0.5 pt", {{"Hello World", 100}}, 0.5, -0.5, {"Hello World"}},
        {"a line 2 pt below", {{"Hello", 100}, {"Hello", 102}}, 0, 0, {"Hello", "Hello"}},
        {"other text at one place",
         {{"Same one", 100}, {"Same two", 100}},
         0,
         0,
         {"Same one", "Same two"}},
    };
    for (const auto& c : cases) {
        PdfBuilder builder;
        builder.add_page();
        for (const auto& [text, y] : c.lines)
            builder.add_text(0, text, 50, y);
        builder.save(folder.file("once.pdf"));
        std::string path = folder.file("once.pdf");
        // Without a shift the file is read as built, so the last two cases test that lines drawn
        // close together or in one place are not mistaken for a second drawing.
        if (c.dx != 0 || c.dy != 0) {
            fixture::draw_twice(path, folder.file("twice.pdf"), c.dx, c.dy);
            path = folder.file("twice.pdf");
        }
        OrganizerDocument doc(path);
        // Lines are collected across blocks, so the test does not depend on whether two near lines
        // end up in one block or two.
        std::vector<std::string> read;
        for (const auto& block : doc.page_text(0).blocks) {
            for (const auto& line : block.lines) {
                std::string text;
                for (const auto& span : line.spans)
                    text += span.text;
                read.push_back(text);
            }
        }
        EXPECT_EQ(read, c.read) << c.name;
        // The word list is cut from the same text: each word once.
        std::string words, expected;
        // Both sides put one blank after each piece, so "Hello World" becomes "Hello World "
        // whether added as two words or as one line. This works because the case texts have single
        // blanks only; a text with double blanks would not compare equal.
        for (const auto& word : doc.words(0))
            words += word.text + " ";
        for (const auto& line : c.read)
            expected += line + " ";
        EXPECT_EQ(words, expected) << c.name;
    }
}

// Damaged files either open (MuPDF repairs what it can) or fail with DocumentError; reading
// whatever opened never crashes.
TEST_F(OrganizerDocumentTest, TruncatedFilesNeverCrash) {
    PdfBuilder builder;
    for (int i = 0; i < 2; ++i) {
        builder.add_page();
        builder.add_text(i, "Line on page " + std::to_string(i + 1), 36, 61);
        builder.add_image(i, {36, 100, 80, 140});
    }
    builder.add_text_field("a.b", "value", "default", 0, {100, 100, 200, 120});
    const std::string bytes = builder.bytes();
    int opened = 0;
    // The cuts run from losing most of the file to losing its last 5 bytes, so they fall in
    // different structures: objects, streams, the cross-reference table and the trailer's end.
    for (std::size_t cut : {bytes.size() / 8, bytes.size() / 3, bytes.size() / 2,
                            bytes.size() * 3 / 4, bytes.size() - 40, bytes.size() - 5}) {
        const auto path = folder.write("cut.pdf", bytes.substr(0, cut));
        try {
            OrganizerDocument doc(path);
            // Counted right after the constructor succeeds, so a file that opens but fails in
            // later reading still counts as opened.
            ++opened;
            for (int n = 0; n < doc.page_count(); ++n) {
                // Each page has its own try, so one unreadable page does not keep the following
                // ones from being read. A failure in form_fields, below the loop, goes to the
                // outer catch instead.
                try {
                    doc.page_text(n);
                    doc.words(n);
                    doc.blocks(n);
                    doc.search(n, "line");
                } catch (const DocumentError& e) {
                    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
                }
            }
            doc.form_fields();
        } catch (const DocumentError& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
    EXPECT_GT(opened, 0) << "MuPDF repairs a file that lost only its tail";
}

// Encrypted with an owner password only: anyone may open it.
TEST_F(OrganizerDocumentTest, OwnerPasswordOnlyOpens) {
    PdfBuilder builder;
    builder.add_page();
    builder.add_text(0, "Readable", 36, 61);
    // The empty user password is what lets the document open without asking, although its contents
    // are encrypted.
    ASSERT_TRUE(save_encrypted(static_cast<fz_context*>(builder.raw_context()),
                               static_cast<pdf_document*>(builder.raw_document()),
                               folder.file("owner.pdf").c_str(), "", "owner-secret"));
    OrganizerDocument doc(folder.file("owner.pdf"));
    EXPECT_EQ(doc.page_text(0).blocks.at(0).lines.at(0).spans.at(0).text, "Readable");
}

// Page numbers count from 0: with three pages, 2 is the last and shows "Page 3", 3 is the first
// one past the end, and -1 checks the lower bound. Every per-page call is tried past the end,
// since each must check the number itself or through another.
TEST_F(OrganizerDocumentTest, PagesCountedAndOutOfRangeRefused) {
    PdfBuilder builder;
    for (int i = 0; i < 3; ++i) {
        builder.add_page();
        builder.add_text(i, "Page " + std::to_string(i + 1), 36, 61);
    }
    builder.save(folder.file("three.pdf"));
    auto doc = corvane::open_organizer_document(folder.file("three.pdf"));
    EXPECT_EQ(doc->path(), folder.file("three.pdf"));
    ASSERT_EQ(doc->page_count(), 3);
    EXPECT_EQ(doc->page_text(2).blocks.at(0).lines.at(0).spans.at(0).text, "Page 3");
    EXPECT_THROW(doc->page_text(3), DocumentError);
    EXPECT_THROW(doc->page_text(-1), DocumentError);
    EXPECT_THROW(doc->words(3), DocumentError);
    EXPECT_THROW(doc->blocks(3), DocumentError);
    EXPECT_THROW(doc->search(3, "Page"), DocumentError);
}

// Each page's results are built once and handed out again unchanged.
TEST_F(OrganizerDocumentTest, PageResultsAreKept) {
    PdfBuilder builder;
    builder.add_page();
    builder.add_text(0, "Kept", 36, 61);
    auto doc = open(builder);
    // Flags are combined with |. Preparing only announces what may be wanted, and must not be
    // counted as use.
    doc->prepare(corvane::page_kind::text | corvane::page_kind::words | corvane::page_kind::blocks |
                 corvane::page_kind::search);
    EXPECT_EQ(doc->kinds_used(), 0u);  // preparing asks for nothing
    // Addresses are kept, not copies: an equal address on the second call proves that the same
    // object was handed out, which equal contents would not.
    const auto* text = &doc->page_text(0);
    const auto* words = &doc->words(0);
    const auto* blocks = &doc->blocks(0);
    EXPECT_EQ(text, &doc->page_text(0));
    EXPECT_EQ(words, &doc->words(0));
    EXPECT_EQ(blocks, &doc->blocks(0));
    EXPECT_EQ(doc->search(0, "kept").size(), 1u);
    // Read through the first pointer after words, blocks and search have run, so those calls must
    // leave the earlier text result in place.
    EXPECT_EQ(text->blocks.at(0).lines.at(0).spans.at(0).text, "Kept");
    EXPECT_EQ(doc->kinds_used(), corvane::page_kind::text | corvane::page_kind::words |
                                     corvane::page_kind::blocks | corvane::page_kind::search);
}

// The stream's default precision gives six significant digits, so differences in the last bits of
// a coordinate do not show when two results are compared as text.
std::string box(const corvane::Rect& r) {
    std::ostringstream out;
    out << " [" << r.x0 << " " << r.y0 << " " << r.x1 << " " << r.y1 << "]";
    return out.str();
}

// Everything a page gives, as text: lines and blocks, then words and a search's hits, with
// their boxes; the words and the search asked for first when `plain_first`.
std::string page_results(OrganizerDocument& doc, int page, bool plain_first) {
    // Both lambdas return finished strings, so when each is called can be chosen apart from where
    // its text goes in the result.
    const auto lines_and_blocks = [&] {
        std::ostringstream out;
        for (const auto& block : doc.page_text(page).blocks) {
            out << "block " << block.type << box(block.bbox);
            for (const auto& line : block.lines) {
                out << "\n line" << box(line.bbox);
                for (const auto& span : line.spans)
                    out << " |" << span.text;
            }
            out << "\n";
        }
        for (const auto& block : doc.blocks(page)) {
            out << "entry " << block.block_number << " " << block.type << " " << block.text
                << box(block.rect) << "\n";
        }
        return out.str();
    };
    const auto words_and_hits = [&] {
        std::ostringstream out;
        for (const auto& w : doc.words(page)) {
            out << "word " << w.text << " " << w.block_number << "." << w.line_number << "."
                << w.word_number << box(w.rect) << "\n";
        }
        for (const auto& hit : doc.search(page, "line"))
            out << "hit" << box(hit) << "\n";
        return out.str();
    };
    // Only the order of asking changes. The words and hits are made first but still appended last,
    // so both modes give strings that can be compared directly.
    if (plain_first) {
        const std::string plain = words_and_hits();
        return lines_and_blocks() + plain;
    }
    // Kept in a variable because C++ does not fix which operand of + is evaluated first;
    // lines_and_blocks() + words_and_hits() could ask in the wrong order.
    const std::string text = lines_and_blocks();
    return text + words_and_hits();
}

// A page gives the same whether its words and search or its lines and blocks are asked for
// first: with a picture (two text pages, one with it and one without), without one, and
// stored turned.
TEST_F(OrganizerDocumentTest, PageResultsDoNotDependOnWhatIsAskedFirst) {
    PdfBuilder builder;
    for (int i = 0; i < 2; ++i) {
        builder.add_page();
        builder.add_text(i, "Line above", 36, 61);
        // Only page 1 gets the picture, so one file covers both kinds of page.
        if (i == 1)
            builder.add_image(i, {36, 100, 80, 140});
        builder.add_text(i, "Line below the picture", 36, 200);
    }
    builder.save(folder.file("upright.pdf"));
    fixture::turn_pages(folder.file("upright.pdf"), folder.file("turned.pdf"), 90);
    for (const char* name : {"upright.pdf", "turned.pdf"}) {
        SCOPED_TRACE(name);
        // Two separate documents on the same file are needed. Page results are kept once built, so
        // a second pass over one document would get the stored results and prove nothing about
        // order.
        OrganizerDocument plain_first(folder.file(name));
        OrganizerDocument text_first(folder.file(name));
        for (int page = 0; page < 2; ++page) {
            const std::string results = page_results(text_first, page, false);
            // Guards against a hollow match: two empty results would be equal as well.
            EXPECT_NE(results.find("Line below the picture"), std::string::npos) << results;
            EXPECT_EQ(page_results(plain_first, page, true), results);
        }
    }
}

// Words are runs of non-blank characters within a line, numbered by block, line and word.
TEST_F(OrganizerDocumentTest, WordsAndBlocks) {
    PdfBuilder builder;
    builder.add_page();
    // Leading, double and trailing blanks: they must vanish from the words but stay in the block's
    // text, as checked below.
    builder.add_text(0, "  Schedule  A  ", 36, 61);
    builder.add_image(0, {36, 100, 100, 150});
    // One line in two fonts, so its text arrives in two spans. The blank that parts the words
    // stands at the start of the second one.
    builder.add_line(0, {{"Rent:", "Helvetica", 10}, {" 1,200", "Times-Roman", 10}}, 36, 200);
    auto doc = open(builder);

    const auto& words = doc->words(0);
    ASSERT_EQ(words.size(), 4u);
    // "Rent:" has block number 1 here although its entry in blocks() is number 2: word numbering
    // passes over the picture, while the block list counts it.
    const struct {
        const char* text;
        int block, line, word;
    } expected[] = {{"Schedule", 0, 0, 0}, {"A", 0, 0, 1}, {"Rent:", 1, 0, 0}, {"1,200", 1, 0, 1}};
    for (std::size_t i = 0; i < words.size(); ++i) {
        EXPECT_EQ(words[i].text, expected[i].text);
        EXPECT_EQ(words[i].block_number, expected[i].block);
        EXPECT_EQ(words[i].line_number, expected[i].line);
        EXPECT_EQ(words[i].word_number, expected[i].word);
    }
    EXPECT_LT(words[0].rect.x1, words[1].rect.x0);
    EXPECT_GT(words[0].rect.x0, 36);  // leading blanks belong to no word

    const auto& blocks = doc->blocks(0);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].text, "  Schedule  A  \n");
    EXPECT_EQ(blocks[0].type, 0);
    EXPECT_EQ(blocks[1].type, 1);
    // A picture has no text, so its entry describes the image: colour space, size in samples and
    // bits per component. The 2 by 2 samples are stretched over the 64 by 50 point rectangle
    // checked next.
    EXPECT_EQ(blocks[1].text, "<image: DeviceGray, width: 2, height: 2, bpc: 8>");
    EXPECT_EQ(blocks[1].rect, (corvane::Rect{36, 100, 100, 150}));
    EXPECT_EQ(blocks[2].text, "Rent: 1,200\n");
    EXPECT_EQ(blocks[2].block_number, 2);
}

// Search finds every occurrence; ASCII letters match in either case, other letters exactly.
TEST_F(OrganizerDocumentTest, SearchIgnoresAsciiCaseOnly) {
    PdfBuilder builder;
    builder.add_page();
    // Placed by its bottom right corner, so the hit's x1 and y1 must come back as 500 and 30
    // whatever the width of the text.
    builder.add_text(0, "S_TPINFO.LD", 500, 30, Corner::bottom_right);
    builder.add_text(0, "Café s_tpinfo.ld", 36, 300);
    auto doc = open(builder);

    const auto hits = doc->search(0, "s_TPinfo.ld");
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_NEAR(hits[0].x1, 500, 0.01);
    EXPECT_NEAR(hits[0].y1, 30, 0.01);
    // The hit covers the match only: "Café " stands before it on the line that starts at 36.
    EXPECT_GT(hits[1].x0, 36);
    EXPECT_NEAR(hits[1].y0, 300, 0.01);
    // C, A and F match in the other case while é is the same letter; the next search differs in É
    // alone and finds nothing.
    EXPECT_EQ(doc->search(0, "CAFé").size(), 1u);
    EXPECT_TRUE(doc->search(0, "CAFÉ").empty());
    EXPECT_TRUE(doc->search(0, "S_W2.LD").empty());
}

// A dotted name makes a tree, and its inner nodes are listed too. The walk gives a parent before
// its kids and finishes them before the next top-level field, so "year", added second, comes last:
// the two later client fields hang under "client".
TEST_F(OrganizerDocumentTest, FormFieldsInDepthFirstOrderWithOwnValues) {
    PdfBuilder builder;
    builder.add_page();
    builder.add_text_field("client.name", "Jane Doe", std::nullopt, 0, {100, 100, 300, 120});
    builder.add_text_field("year", "2024", "2023", 0, {100, 130, 300, 150});
    builder.add_text_field("client.address.city", std::nullopt, "Springfield", 0,
                           {100, 160, 300, 180});
    builder.add_text_field("client.note", "Ωmega 漢字", "déjà vu", 0, {100, 190, 300, 210});
    auto doc = open(builder);

    const auto& fields = doc->form_fields();
    std::vector<std::string> names;
    for (const auto& [name, field] : fields)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"client", "client.name", "client.address",
                                               "client.address.city", "client.note", "year"}));
    // Returns a copy, or a stand-alone entry whose value is "not listed". An absent field thus
    // fails a check that expects no value, where an empty FormField would pass it.
    auto field = [&](const std::string& name) {
        for (const auto& [n, f] : fields) {
            if (n == name)
                return f;
        }
        return FormField{std::string("not listed"), std::nullopt, {}};
    };
    // "client" exists only as a parent and has no value of its own, and none is drawn from its
    // kids.
    EXPECT_EQ(field("client").value, std::nullopt);
    EXPECT_EQ(field("client").default_value, std::nullopt);
    EXPECT_EQ(field("client.name").value, "Jane Doe");
    EXPECT_EQ(field("client.name").default_value, std::nullopt);
    EXPECT_EQ(field("year").value, "2024");
    EXPECT_EQ(field("year").default_value, "2023");
    EXPECT_EQ(field("client.address.city").value, std::nullopt);
    EXPECT_EQ(field("client.address.city").default_value, "Springfield");
    EXPECT_EQ(field("client.note").value, "Ωmega 漢字");
    EXPECT_EQ(field("client.note").default_value, "déjà vu");
}

// Values of other kinds and encodings, read as text; a parent's value is its own only.
TEST_F(OrganizerDocumentTest, FormValuesOfEveryKindAsText) {
    PdfBuilder builder;
    builder.add_page();
    builder.add_text_field("check", std::nullopt, std::nullopt);
    builder.add_text_field("count", std::nullopt, std::nullopt);
    builder.add_text_field("utf16", std::nullopt, std::nullopt);
    builder.add_text_field("parent.kid", std::nullopt, std::nullopt);
    auto* ctx = static_cast<fz_context*>(builder.raw_context());
    auto* pdf = static_cast<pdf_document*>(builder.raw_document());
    // The indexes count top-level fields in the order added, so 3 is "parent", not its kid. All
    // edits come before open(), which saves the file.
    ASSERT_TRUE(edit_field(ctx, pdf, 0, Edit::name_value));
    ASSERT_TRUE(edit_field(ctx, pdf, 1, Edit::int_value));
    ASSERT_TRUE(edit_field(ctx, pdf, 1, Edit::real_value));
    ASSERT_TRUE(edit_field(ctx, pdf, 2, Edit::utf16_le_value));
    ASSERT_TRUE(edit_field(ctx, pdf, 2, Edit::pdfdoc_value));
    ASSERT_TRUE(edit_field(ctx, pdf, 3, Edit::parent_value));
    auto doc = open(builder);

    const auto& fields = doc->form_fields();
    // Four top-level fields and one kid. The walk puts the kid right after its parent, hence
    // indexes 3 and 4.
    ASSERT_EQ(fields.size(), 5u);
    // A name keeps its slash, which tells the name Yes from a string with the same letters.
    EXPECT_EQ(fields[0].second.value, "/Yes");
    EXPECT_EQ(fields[1].second.value, "42");
    EXPECT_EQ(fields[1].second.default_value, "12.5");
    EXPECT_EQ(fields[2].second.value, "JΩ");
    EXPECT_EQ(fields[2].second.default_value, "Café €");
    EXPECT_EQ(fields[3].first, "parent");
    EXPECT_EQ(fields[3].second.value, "parent");
    EXPECT_EQ(fields[4].first, "parent.kid");
    // PDF lets a kid inherit V from its parent; here the kid is reported without one, as it holds
    // none itself.
    EXPECT_EQ(fields[4].second.value, std::nullopt);
}

// The kid's list leads back to the field and to the kid itself. The walk must end and list each
// field once, under the name by which it was first reached.
TEST_F(OrganizerDocumentTest, CyclesInKidsEndTheWalk) {
    PdfBuilder builder;
    builder.add_page();
    builder.add_text_field("loop.inner", "x", std::nullopt);
    ASSERT_TRUE(edit_field(static_cast<fz_context*>(builder.raw_context()),
                           static_cast<pdf_document*>(builder.raw_document()), 0, Edit::cycle));
    auto doc = open(builder);
    const auto& fields = doc->form_fields();
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0].first, "loop");
    EXPECT_EQ(fields[1].first, "loop.inner");
}

// A document without form fields gives an empty table, not an error, so callers can loop over it
// without a check.
TEST_F(OrganizerDocumentTest, NoFormGivesEmptyTable) {
    PdfBuilder builder;
    builder.add_page();
    builder.add_text(0, "No form here", 36, 61);
    auto doc = open(builder);
    EXPECT_TRUE(doc->form_fields().empty());
}

}  // namespace
