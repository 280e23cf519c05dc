/*
 * Opens one document with the product's own reader and reports, page by page, what each lookup on
 * the page finds. The constructor builds the reader under an observer and keeps the lookups made
 * at fixed points. Each next_page call then recognises one page, merges its fixed lookups with
 * those from construction, looks up the mapped fields and finally suggests nearby text for points
 * that found nothing. Pages come in ascending order from a counter held in Impl, so a caller makes
 * at most page_count() calls and cannot go back.
 */
#include "main/mapping_findings.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "base/text.h"

#include "reading/mapping_file.h"

namespace corvane {

namespace {

using json = nlohmann::ordered_json;

// Keeps the lookups that the reader makes at points of its own (those with a purpose).
class FixedLookups : public LookupObserver {
  public:
    // The page is kept as an address and serves purely as an identity, compared later with the
    // address that page_text returns.
    struct Record {
        const PageText* page;
        FixedFinding finding;
    };
    std::vector<Record> records;

    void looked_up(const PageText& page, const PointRecord& point, LookupVariant,
                   double x_tolerance, double y_tolerance, const LookupPick& pick) override {
        // A point without a purpose belongs to a mapped field. Those are reported through
        // find_field, and recording them here would list them among the fixed ones too.
        if (point.purpose.empty())
            return;
        records.push_back({&page, {point, x_tolerance, y_tolerance, pick}});
    }
};

// Returns null when the form is missing, is not an object or has no 'fields' array. Otherwise the
// pointer leads into the mapping and is valid as long as that stays unchanged.
const json* fields_of(const FormMapping& mapping, const std::string& form_name) {
    auto form = mapping.find(form_name);
    if (form == mapping.end() || !form->is_object())
        return nullptr;
    auto fields = form->find("fields");
    return fields != form->end() && fields->is_array() ? &*fields : nullptr;
}

// Exact equality with no tolerance, so the slightest difference makes two boxes distinct.
bool same_box(const Rect& a, const Rect& b) {
    return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

// For each point that finds nothing, the nearest piece of text that no lookup of the page takes:
// where a moved point's value most likely stands.
void note_nearest_text(PageFindings& page, const std::vector<PlacedText>& items) {
    // Boxes used by mapped and fixed lookups alike, so both lists must be complete before this
    // runs.
    std::vector<Rect> taken;
    for (const auto& field : page.fields)
        taken.insert(taken.end(), field.pick.lines.begin(), field.pick.lines.end());
    for (const auto& fixed : page.fixed)
        taken.insert(taken.end(), fixed.pick.lines.begin(), fixed.pick.lines.end());
    for (auto& field : page.fields) {
        if (!field.has_point || field.point_found())
            continue;
        const bool bottom_right = field.point.origin_coordinate == "bottom_right";
        for (const auto& item : items) {
            if (std::any_of(taken.begin(), taken.end(),
                            [&](const Rect& r) { return same_box(r, item.rect); }))
                continue;
            const double x = bottom_right ? item.rect.x1 : item.rect.x0;
            const double y = bottom_right ? item.rect.y1 : item.rect.y0;
            // Measured from the corner that the point refers to: a point at (100, 200) and a text
            // corner at (103, 204) are 5 apart. On a tie the earlier item stays, and two fields
            // may be given the same text because a suggestion is not marked as taken.
            const double distance = std::hypot(x - field.point.bbox_x, y - field.point.bbox_y);
            if (!field.nearest || distance < field.nearest->distance)
                field.nearest = NearText{clean_white_space(item.text), x, y, distance};
        }
    }
}

}  // namespace

// The document and mapping pointers are borrowed from the reader, which must outlive their use.
// The counter starts at page 0.
struct OrganizerFindings::Impl {
    std::unique_ptr<OrganizerReader> reader;
    OrganizerDocument* doc = nullptr;
    const FormMapping* mapping = nullptr;
    std::string label_key;
    FixedLookups construction;
    int next = 0;

    // Recognises the page as the reader does and says which form's fields it is read with.
    void recognise(int n, PageFindings& out) {
        PageForm form = reader->recognise_page(n);
        out.form_id = std::move(form.form_id);
        out.form_name = std::move(form.form_name);
        out.read_as = std::move(form.read_as);
        // Asks about the form the page is read as, which can differ from the id found on it.
        out.required = form_is_required(*mapping, out.read_as, label_key);
    }
};

// The folder and file are joined as they stand, so the folder must end in a separator.
OrganizerFindings::OrganizerFindings(const ProductEntry& product, const std::string& folder,
                                     const std::string& file)
    : path_(folder + file), impl_(std::make_unique<Impl>()) {
    if (!product.construct)
        throw MappingError("The product " + product.window_text + " has no reader.");
    // Every checklist value is passed, so the reader is built as if each entry had been chosen.
    std::vector<std::string> everything;
    for (const auto& entry : product.checklist())
        everything.push_back(entry.list_value);
    {
        // The inner scope ends the observation once the reader is built; later lookups go to
        // records of their own.
        ScopedLookupObserver observe(impl_->construction);
        impl_->reader = product.construct(nullptr, file, folder, everything);
    }
    impl_->doc = &impl_->reader->document();
    impl_->mapping = &impl_->reader->mapping();
    impl_->label_key = impl_->reader->description().label_key;
}

// Defined here because destroying the unique_ptr needs the complete Impl.
OrganizerFindings::~OrganizerFindings() = default;

int OrganizerFindings::page_count() const {
    return impl_->doc->page_count();
}

bool OrganizerFindings::has_form_fields() const {
    return !impl_->doc->form_fields().empty();
}

PageFindings OrganizerFindings::next_page() {
    // Advanced before any work, so a page that throws is not tried again by the next call.
    const int n = impl_->next++;
    PageFindings out;
    out.page = n;
    const PageText& text = impl_->doc->page_text(n);
    FixedLookups recognition;
    {
        ScopedLookupObserver observe(recognition);
        impl_->recognise(n, out);
    }
    // The reader's own lookups on this page: those of its construction (identity, year) that the
    // recognition just now did not repeat, then the recognition's.
    auto repeated = [&](const FixedFinding& f) {
        for (const auto& r : recognition.records) {
            if (r.finding.point.purpose == f.point.purpose &&
                r.finding.point.bbox_x == f.point.bbox_x &&
                r.finding.point.bbox_y == f.point.bbox_y)
                return true;
        }
        return false;
    };
    for (const auto& r : impl_->construction.records) {
        // Construction may have looked at several pages, so the address picks out those of this
        // one.
        if (r.page == &text && !repeated(r.finding))
            out.fixed.push_back(r.finding);
    }
    for (const auto& r : recognition.records)
        out.fixed.push_back(r.finding);
    // Writers that look beside their mapped points: the page is written once more to see where.
    if (impl_->reader->writers_look_beyond_mapping() && out.form_name) {
        FixedLookups writing;
        {
            ScopedLookupObserver observe(writing);
            impl_->reader->process_page_from_organizer(n);
        }
        for (const auto& r : writing.records) {
            if (!repeated(r.finding))
                out.fixed.push_back(r.finding);
        }
    }

    // Gathered before the early returns below, so a page without a recognised form still reports
    // its line boxes.
    for (const auto& block : text.blocks) {
        for (const auto& line : block.lines)
            out.line_boxes.push_back(line.bbox);
    }
    if (!out.form_name)
        return out;
    const json* fields = fields_of(*impl_->mapping, *out.form_name);
    if (!fields)
        return out;
    const auto items = impl_->reader->lookup_items(n, out.form_id);
    // Built anew because recognise moved the parts of the original into the result.
    const PageForm form{out.form_id, out.form_name, out.read_as};
    for (std::size_t i = 0; i < fields->size(); ++i) {
        const json& field = (*fields)[i];
        if (!field.is_object())
            continue;
        FieldFinding f = impl_->reader->find_field(n, form, field, items);
        f.label = text_member(field, "field_name");
        // The position in the mapping's list, not in the result: if entry 1 is not an object,
        // entries 0 and 2 keep the indexes 0 and 2 while standing first and second here.
        f.index = i;
        out.fields.push_back(std::move(f));
    }
    note_nearest_text(out, items);
    return out;
}

}  // namespace corvane
