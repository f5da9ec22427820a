// Reader of the XML configuration files (TinyXML-2): '.'-separated element paths from a parent
// element and typed getters with defaults. Element handles are opaque constant pointers into the
// loaded document, valid until the next load or the reader's destruction.
#ifndef QMR_UTILS_QMR_XML_H
#define QMR_UTILS_QMR_XML_H

#include <string>

#include "utils/qmr_export.h"

namespace qmr {

// An element path or element name has 1 to MAX_PROPPATH_NAME_LEN - 1 characters.
constexpr size_t MAX_PROPPATH_NAME_LEN = 256;

class QMR_EXPORT XmlReader {
public:
    XmlReader();
    ~XmlReader();
    XmlReader(const XmlReader&) = delete;
    XmlReader& operator=(const XmlReader&) = delete;

    // Loads the file; its root element, or null (logged) when it cannot be loaded or has no root.
    const void* load(const std::string& xmlFile);

    // Element reached from parent through the path "a.b.c" (first child element of each name);
    // null when any component is missing or empty.
    const void* getNode(const void* parent, const std::string& propPath);
    // Next sibling element of node with that name, or null.
    const void* getNextSiblingNode(const void* node, const std::string& nodeName);

    // Element-text getters: def when the element is missing or has no text; otherwise the lenient
    // conversion of atoi/atol/atof (text not beginning with a number gives 0); def when the number
    // does not fit the result type.
    int getIntSubData(const void* parent, const std::string& propPath, int def);
    long getLongSubData(const void* parent, const std::string& propPath, long def);
    float getFloatSubData(const void* parent, const std::string& propPath, float def);
    double getDoubleSubData(const void* parent, const std::string& propPath, double def);
    // The element's text (owned by the document); null when the element is missing or has no text;
    // def only when the arguments fail their check.
    const char* getStringSubData(const void* parent, const std::string& propPath, const char* def);

    // Attribute getters; a null node gives def.
    int getIntAttribute(const void* node, const std::string& name, int def);
    long getLongAttribute(const void* node, const std::string& name, long def);
    float getFloatAttribute(const void* node, const std::string& name, float def);
    double getDoubleAttribute(const void* node, const std::string& name, double def);
    // The attribute's text; def when the node is null or the attribute is missing.
    const char* getStringAttribute(const void* node, const std::string& name, const char* def);

private:
    struct Doc;
    Doc* mRoot;
};

}  // namespace qmr

#endif
