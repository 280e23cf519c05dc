#include "main/mapping_findings.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "base/text.h"

#include "reading/mapping_file.h"
#include "resources/zov_cch_organizer.h"
#include "resources/zov_drake_organizer.h"
#include "resources/zov_lacerte_organizer.h"
#include "resources/zov_ultratax_organizer.h"

namespace corvane {

namespace {

using json = nlohmann::ordered_json;

// Keeps the lookups that the reader makes at points of its own (those with a purpose).
class FixedLookups : public LookupObserver {
  public:
    struct Record {
        const PageText* page;
        FixedFinding finding;
    };
    std::vector<Record> records;

    void looked_up(const PageText& page, const PointRecord& point, LookupVariant,
                   double x_tolerance, double y_tolerance, const LookupPick& pick) override {
        if (point.purpose.empty())
            return;
        records.push_back({&page, {point, x_tolerance, y_tolerance, pick}});
    }
};

std::string text_member(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const json* fields_of(const FormMapping& mapping, const std::string& form_name) {
    auto form = mapping.find(form_name);
    if (form == mapping.end() || !form->is_object())
        return nullptr;
    auto fields = form->find("fields");
    return fields != form->end() && fields->is_array() ? &*fields : nullptr;
}

std::optional<std::string> first_form_with(const FormMapping& mapping, const std::string& key,
                                           const std::string& label) {
    if (label.empty())
        return std::nullopt;
    for (const auto& [name, form] : mapping.items()) {
        if (form.is_object() && text_member(form, key.c_str()) == label)
            return name;
    }
    return std::nullopt;
}

// A field's point from its `Label` object, when it has a numeric one.
std::optional<PointRecord> label_point(const json& field) {
    auto label = field.find("Label");
    if (label == field.end() || !label->is_object())
        return std::nullopt;
    auto x = label->find("bbox_x");
    auto y = label->find("bbox_y");
    if (x == label->end() || y == label->end() || !x->is_number() || !y->is_number())
        return std::nullopt;
    return PointRecord::from_json(*label);
}

// Every text line of the page with its text, the spans joined as the lookup joins them.
std::vector<PlacedText> page_lines(const PageText& text) {
    std::vector<PlacedText> lines;
    for (const auto& block : text.blocks) {
        for (const auto& line : block.lines) {
            std::string joined;
            for (const auto& span : line.spans) {
                const std::string piece = trim(span.text);
                if (!piece.empty())
                    joined += (joined.empty() ? "" : " ") + piece;
            }
            if (!joined.empty())
                lines.push_back({line.bbox, std::move(joined)});
        }
    }
    return lines;
}

bool same_box(const Rect& a, const Rect& b) {
    return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

// For each point that finds nothing, the nearest piece of text that no lookup of the page takes:
// where a moved point's value most likely stands.
void note_nearest_text(PageFindings& page, const std::vector<PlacedText>& items) {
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
            const double distance = std::hypot(x - field.point.bbox_x, y - field.point.bbox_y);
            if (!field.nearest || distance < field.nearest->distance)
                field.nearest = NearText{clean_white_space(item.text), x, y, distance};
        }
    }
}

}  // namespace

struct OrganizerFindings::Impl {
    std::unique_ptr<OrganizerReader> reader;
    cch_organizer* cch = nullptr;
    DrakeOrganizer* drake = nullptr;
    lacerte_organizer* lacerte = nullptr;
    ultratax_organizer* ultratax = nullptr;
    OrganizerDocument* doc = nullptr;
    const FormMapping* mapping = nullptr;
    std::string label_key = "form_label";
    FixedLookups construction;
    int next = 0;

    // Recognises the page as the reader does and says which form's fields it is read with.
    void recognise(int n, PageFindings& out) {
        const PageText& text = doc->page_text(n);
        if (cch) {
            auto [id, name] = cch->search_page_for_form_type(text);
            out.form_id = id;
            out.form_name = name;
        } else if (lacerte) {
            auto [id, name] = lacerte->search_page_for_form_type(text);
            out.form_id = id;
            out.form_name = name;
        } else if (drake) {
            auto [id, name] = drake->search_page_for_form_type(n, drake->form_list);
            out.form_id = id.value_or("");
            out.form_name = name;
        } else if (ultratax) {
            out.form_id = ultratax->search_page_for_form_type(n, ultratax->form_list, text);
            out.form_name = first_form_with(*mapping, label_key, out.form_id);
        }
        out.read_as = out.form_id;
        // A Drake continuation page is read as its "S_" form.
        if (drake && out.read_as.starts_with("C_"))
            out.read_as = "S_" + out.read_as.substr(2);
        out.required = form_is_required(*mapping, out.read_as, label_key);
    }

    FieldFinding read_field(int n, const PageFindings& page, const json& field,
                            const std::vector<PlacedText>& items) {
        FieldFinding f;
        f.label = text_member(field, "field_name");
        const PageText& text = doc->page_text(n);
        if (cch || lacerte) {
            if (auto point = label_point(field)) {
                f.has_point = true;
                f.point = *point;
                f.pick =
                    pick_at_point(text, *point, cch ? LookupVariant::cch : LookupVariant::lacerte);
            }
        } else if (drake) {
            const std::string id = text_member(field, "field_id");
            if (text_member(field, "field_type").find("Form") != std::string::npos) {
                f.reads_form_field = true;
                auto matches = drake->form_fields_matching(id);
                if (matches.size() == 1) {
                    f.form_field = matches.front()->first;
                    f.value =
                        std::get<1>(drake->check_if_form_field_has_value(page.read_as, field));
                }
            }
        } else if (ultratax) {
            const std::string type = text_member(field, "field_type");
            auto value = ultratax->check_if_form_field_has_value(page.form_id, field, &items);
            if (type.find("Form") != std::string::npos) {
                f.reads_form_field = true;
                f.form_field = value.form_field_name;
                f.value = value.form_value;
            }
            auto x = field.find("bbox_x");
            auto y = field.find("bbox_y");
            if (type.find("Data") != std::string::npos && x != field.end() && y != field.end() &&
                x->is_number() && y->is_number()) {
                f.has_point = true;
                f.point = PointRecord{"bottom_right", x->get<double>(), y->get<double>()};
                f.pick.text = value.data_value;
                if (value.data_rect)
                    f.pick.lines.push_back(*value.data_rect);
            }
        }
        return f;
    }

    // The page's text items as the UltraTax writers read them: the K-1 form reads its entity
    // numbers from the block list, every other form from the word list.
    std::vector<PlacedText> ultratax_items(int n, const std::string& form_id) {
        std::vector<PlacedText> items;
        if (!ultratax)
            return items;
        if (form_id == "38") {
            for (const auto& block : doc->blocks(n)) {
                if (block.type == 0)
                    items.push_back({block.rect, block.text});
            }
        } else {
            for (const auto& word : doc->words(n))
                items.push_back({word.rect, word.text});
        }
        return items;
    }
};

OrganizerFindings::OrganizerFindings(const ProductEntry& product, const std::string& folder,
                                     const std::string& file)
    : path_(folder + file), impl_(std::make_unique<Impl>()) {
    if (!product.construct)
        throw MappingError("The product " + product.window_text + " has no reader.");
    std::vector<std::string> everything;
    for (const auto& entry : product.checklist())
        everything.push_back(entry.list_value);
    {
        ScopedLookupObserver observe(impl_->construction);
        impl_->reader = product.construct(nullptr, file, folder, everything);
    }
    OrganizerReader* reader = impl_->reader.get();
    if ((impl_->cch = dynamic_cast<cch_organizer*>(reader))) {
        impl_->doc = impl_->cch->doc.get();
        impl_->mapping = &impl_->cch->form_mapping;
    } else if ((impl_->drake = dynamic_cast<DrakeOrganizer*>(reader))) {
        impl_->doc = impl_->drake->doc.get();
        impl_->mapping = &impl_->drake->form_mapping;
    } else if ((impl_->lacerte = dynamic_cast<lacerte_organizer*>(reader))) {
        impl_->doc = impl_->lacerte->doc.get();
        impl_->mapping = &impl_->lacerte->form_mapping;
        impl_->label_key = "form_id";
    } else if ((impl_->ultratax = dynamic_cast<ultratax_organizer*>(reader))) {
        impl_->doc = impl_->ultratax->doc.get();
        impl_->mapping = &impl_->ultratax->form_mapping;
    } else {
        throw MappingError("The product " + product.window_text + " has no known reader.");
    }
}

OrganizerFindings::~OrganizerFindings() = default;

int OrganizerFindings::page_count() const {
    return impl_->doc->page_count();
}

bool OrganizerFindings::has_form_fields() const {
    return !impl_->doc->form_fields().empty();
}

PageFindings OrganizerFindings::next_page() {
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
        if (r.page == &text && !repeated(r.finding))
            out.fixed.push_back(r.finding);
    }
    for (const auto& r : recognition.records)
        out.fixed.push_back(r.finding);
    // The CCH pension writer looks a second time 12 points right of a payer point that found
    // nothing; the page is written once more to see where.
    if (impl_->cch && out.form_name) {
        FixedLookups writing;
        {
            ScopedLookupObserver observe(writing);
            impl_->cch->process_page_from_organizer(n);
        }
        for (const auto& r : writing.records) {
            if (!repeated(r.finding))
                out.fixed.push_back(r.finding);
        }
    }

    for (const auto& block : text.blocks) {
        for (const auto& line : block.lines)
            out.line_boxes.push_back(line.bbox);
    }
    if (!out.form_name)
        return out;
    const json* fields = fields_of(*impl_->mapping, *out.form_name);
    if (!fields)
        return out;
    const auto items = impl_->ultratax_items(n, out.form_id);
    for (std::size_t i = 0; i < fields->size(); ++i) {
        const json& field = (*fields)[i];
        if (!field.is_object())
            continue;
        FieldFinding f = impl_->read_field(n, out, field, items);
        f.index = i;
        out.fields.push_back(std::move(f));
    }
    note_nearest_text(out, impl_->ultratax ? items : page_lines(text));
    return out;
}

}  // namespace corvane
