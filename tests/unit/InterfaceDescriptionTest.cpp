// The interface description holds every control of the lists, with its kind and in its window.

#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <map>
#include <memory>
#include <string>

#include "BuildPaths.h"
#include "platform/WindowSet.h"

using namespace tallowick::platform;

namespace {

// Gives the attribute's text, or an empty string when the node has none, and frees the copy libxml
// made.
std::string attribute(xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string out = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return out;
}

bool isWidget(xmlNode* node) {
    return node->type == XML_ELEMENT_NODE &&
           xmlStrEqual(node->name, reinterpret_cast<const xmlChar*>("widget"));
}

struct Found {
    std::string widgetClass;
    std::string window; // the nearest enclosing dialog
    int count = 0;
};

// Walks the tree depth-first and records each widget under its name attribute, with its class and
// the dialog name passed down. A QDialog is recorded under its own enclosing dialog, and its name
// becomes the window for everything beneath it. count rises on each repeat of a name, so a
// duplicate shows as 2 or more, and the last occurrence sets class and window.
void collect(xmlNode* node, const std::string& window, std::map<std::string, Found>& found) {
    for (xmlNode* child = node->children; child; child = child->next) {
        std::string inner = window;
        if (isWidget(child)) {
            Found& f = found[attribute(child, "name")];
            f.widgetClass = attribute(child, "class");
            f.window = window;
            ++f.count;
            if (f.widgetClass == "QDialog")
                inner = attribute(child, "name");
        }
        collect(child, inner, found);
    }
}

} // namespace

TEST(InterfaceDescription, EveryControlIsThereOnceWithItsClassInItsWindow) {
    const std::string path = std::string(tallowick::test::build::resources) + "/Tallowick.ui";
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR), xmlFreeDoc);
    ASSERT_TRUE(doc) << path;
    std::map<std::string, Found> found;
    // Widgets outside any dialog, including the top-level dialogs themselves, are recorded with an
    // empty window name.
    collect(xmlDocGetRootElement(doc.get()), "", found);

    for (const ControlPlace& place : kControlPlaces) {
        const std::string name(place.name);
        SCOPED_TRACE(name);
        auto it = found.find(name);
        // ASSERT ends this control's checks when its name is absent, since the lines below would
        // read through the end iterator.
        ASSERT_NE(it, found.end());
        EXPECT_EQ(it->second.count, 1);
        EXPECT_EQ(it->second.widgetClass, interfaceWidgetClass(place.kind));
        // Windows and sheets sit side by side in the description's container.
        EXPECT_EQ(it->second.window, std::string(place.window));
    }
    // Every window and sheet of the lists, and no other dialog.
    int dialogs = 0;
    // Each QDialog found must be a window or sheet of the lists; map keys are unique, so with the
    // equal totals checked below no listed window lacks its dialog.
    for (const auto& [name, f] : found)
        if (f.widgetClass == "QDialog") {
            ++dialogs;
            const ControlPlace* place = findControlPlace(name);
            EXPECT_TRUE(place && isWindowKind(place->kind)) << name;
        }
    int listed = 0;
    for (const ControlPlace& place : kControlPlaces)
        listed += isWindowKind(place.kind);
    EXPECT_EQ(dialogs, listed);
}
