/*
 * Writes a Reports body as the text {"reports":[...]} with null entries left out, and gives
 * nlohmann that same text parsed back into a tree.
 */
#include "model/Reports.hpp"

#include "foundation/JsonParse.hpp"

namespace zqb {

void appendJsonText(std::string& out, const Reports& body) {
    out += R"({"reports":[)";
    bool first = true;
    for (const auto& report : body.reports) {
        if (report) {
            // `first` turns false only after a written report, so skipped nulls never leave a
            // stray comma.
            if (!first) {
                out += ',';
            }
            first = false;
            report->appendText(out);
        }
    }
    out += "]}";
}

void to_json(nlohmann::ordered_json& json, const Reports& body) {
    std::string text;
    appendJsonText(text, body);
    json = std::move(*JsonParse::plain<nlohmann::ordered_json>(text));
}

}  // namespace zqb
