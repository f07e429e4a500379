#include "playlist/live_manifest.h"

#include <cstring>

#include "platform/xml_parser.h"
#include "playlist/dash_manifest.h"

namespace playlist {

namespace {

// Reads the first element's type attribute, then stops the parse.
class FirstElement final : public platform::XmlEvents {
 public:
  explicit FirstElement(platform::XmlParser& parser) : parser_(parser) {}

  void StartElement(const platform::XmlName& name, const char** attributes) override {
    if (name.local == "MPD") {
      for (const char** a = attributes; *a != nullptr; a += 2) {
        const platform::XmlName attribute = platform::XmlParser::Name(*a);
        if (attribute.space.empty() && attribute.local == "type") {
          dynamic_ = std::strcmp(a[1], "dynamic") == 0;
        }
      }
    }
    // Nothing after the first element says more.
    parser_.Stop();
  }
  void EndElement(const platform::XmlName&) override {}

  bool dynamic() const { return dynamic_; }

 private:
  platform::XmlParser& parser_;
  bool dynamic_ = false;
};

}  // namespace

bool IsLiveManifest(std::string_view body) {
  if (!IsDashManifest(body)) return false;
  platform::XmlParser parser;
  FirstElement first(parser);
  // The parse ends with the stop at the first element, or with a failure
  // before it: either way what was found is all there is.
  (void)parser.Parse(body, first);
  return first.dynamic();
}

}  // namespace playlist
