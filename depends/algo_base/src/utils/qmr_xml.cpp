/*
 * Parses an XML file into a document the reader owns and answers queries by element path or
 * attribute name. load comes first and returns the root, from which getNode and getNextSiblingNode
 * lead to other elements; the handles are XMLElement pointers passed as const void*. The numeric
 * element getters go through subData, which finds the element with getNode and converts its text
 * with a qmr_parse function, while TinyXML-2 itself converts attributes.
 */
#include "utils/qmr_xml.h"

#include <sys/stat.h>

#include <tinyxml2.h>

#include "utils/qmr_log.h"
#include "utils/qmr_utils.h"

namespace qmr {

namespace {

const char* const kModule = "ALGO_BASE";

// Only handles returned by load, getNode or getNextSiblingNode may come here, since the cast
// checks nothing.
const tinyxml2::XMLElement* asElement(const void* node) { return static_cast<const tinyxml2::XMLElement*>(node); }

// Text of the element at the path, or null when the element is missing or has no text.
const char* elementText(XmlReader& reader, const void* parent, const std::string& propPath) {
    const tinyxml2::XMLElement* e = asElement(reader.getNode(parent, propPath));
    return e != nullptr ? e->GetText() : nullptr;
}

template <typename T, typename Parse>
T subData(XmlReader& reader, const void* parent, const std::string& propPath, T def, Parse parse) {
    const char* text = elementText(reader, parent, propPath);
    if (text == nullptr) return def;
    T v = def;
    // As an int, "12 px" gives 12, but "99999999999" does not fit, so def is returned with a
    // warning.
    if (!parse(text, &v)) {
        QMR_LOGW(kModule, "%s: '%s' out of range, default used", propPath.c_str(), text);
        return def;
    }
    return v;
}

}  // namespace

struct XmlReader::Doc {
    // true turns entities into their characters. Blanks around text are kept: getStringSubData
    // passes them on, the number parsers skip leading ones.
    tinyxml2::XMLDocument doc{true, tinyxml2::PRESERVE_WHITESPACE};
    const tinyxml2::XMLElement* root = nullptr;
};

XmlReader::XmlReader() : mRoot(new Doc) {}

XmlReader::~XmlReader() { delete mRoot; }

const void* XmlReader::load(const std::string& xmlFile) {
    QMR_CHECK_RET(kModule, mRoot && !xmlFile.empty(), nullptr);
    mRoot->root = nullptr;
    // Clearing frees the former elements, so earlier handles die here even when the new file then
    // fails to load.
    mRoot->doc.Clear();
    // Only regular files are handed to the parser: a folder or a pipe at the path is an open failure.
    struct stat st {};
    tinyxml2::XMLError err = tinyxml2::XML_SUCCESS;
    if (::stat(xmlFile.c_str(), &st) != 0) {
        err = tinyxml2::XML_ERROR_FILE_NOT_FOUND;
    } else if (!S_ISREG(st.st_mode)) {
        // Opening a pipe that has no writer would block the caller.
        err = tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED;
    } else {
        err = mRoot->doc.LoadFile(xmlFile.c_str());
    }
    if (err != tinyxml2::XML_SUCCESS) {
        mRoot->doc.Clear();
        QMR_LOGE(kModule, "loadFile(%s) failed! err %d", xmlFile.c_str(), static_cast<int>(err));
        return nullptr;
    }
    mRoot->root = mRoot->doc.RootElement();
    if (mRoot->root == nullptr) {
        QMR_LOGE(kModule, "RootElement on file(%s) failed!", xmlFile.c_str());
        return nullptr;
    }
    return mRoot->root;
}

const void* XmlReader::getNode(const void* parent, const std::string& propPath) {
    QMR_CHECK_RET(kModule, parent && !propPath.empty() && propPath.length() < MAX_PROPPATH_NAME_LEN, nullptr);
    // The check above limits the whole path to 255 characters, so any component and its terminator
    // fit.
    char name[MAX_PROPPATH_NAME_LEN];
    const tinyxml2::XMLElement* cur = asElement(parent);
    size_t pos = 0;
    // For "a.bc" the first pass copies "a" and sets pos to 2; the second finds no dot, copies "bc"
    // and stops. A missing child ends the walk with null.
    while (cur != nullptr) {
        const size_t dot = propPath.find('.', pos);
        const size_t end = dot == std::string::npos ? propPath.length() : dot;
        if (end == pos) return nullptr;  // an empty component names no element
        propPath.copy(name, end - pos, pos);
        name[end - pos] = '\0';
        cur = cur->FirstChildElement(name);
        if (dot == std::string::npos) break;
        pos = dot + 1;
    }
    return cur;
}

const void* XmlReader::getNextSiblingNode(const void* node, const std::string& nodeName) {
    QMR_CHECK_RET(kModule, node && !nodeName.empty() && nodeName.length() < MAX_PROPPATH_NAME_LEN, nullptr);
    return asElement(node)->NextSiblingElement(nodeName.c_str());
}

int XmlReader::getIntSubData(const void* parent, const std::string& propPath, int def) {
    return subData(*this, parent, propPath, def, parseLenientInt);
}

long XmlReader::getLongSubData(const void* parent, const std::string& propPath, long def) {
    return subData(*this, parent, propPath, def, parseLenientLong);
}

float XmlReader::getFloatSubData(const void* parent, const std::string& propPath, float def) {
    return subData(*this, parent, propPath, def, parseLenientFloat);
}

double XmlReader::getDoubleSubData(const void* parent, const std::string& propPath, double def) {
    return subData(*this, parent, propPath, def, parseLenientDouble);
}

const char* XmlReader::getStringSubData(const void* parent, const std::string& propPath, const char* def) {
    const std::string& nodeName = propPath;
    // Checked here as well as in getNode, whose null would not tell bad arguments, which give def,
    // from a missing element, which gives null.
    QMR_CHECK_RET(kModule, parent && !nodeName.empty() && nodeName.length() < MAX_PROPPATH_NAME_LEN, def);
    return elementText(*this, parent, propPath);
}

int XmlReader::getIntAttribute(const void* node, const std::string& name, int def) {
    // TinyXML-2 returns def when the attribute is missing or not a number, so "abc" gives def here
    // but 0 as element text.
    return node != nullptr ? asElement(node)->IntAttribute(name.c_str(), def) : def;
}

long XmlReader::getLongAttribute(const void* node, const std::string& name, long def) {
    return node != nullptr ? static_cast<long>(asElement(node)->Int64Attribute(name.c_str(), def)) : def;
}

float XmlReader::getFloatAttribute(const void* node, const std::string& name, float def) {
    return node != nullptr ? asElement(node)->FloatAttribute(name.c_str(), def) : def;
}

double XmlReader::getDoubleAttribute(const void* node, const std::string& name, double def) {
    return node != nullptr ? asElement(node)->DoubleAttribute(name.c_str(), def) : def;
}

const char* XmlReader::getStringAttribute(const void* node, const std::string& name, const char* def) {
    if (node == nullptr) return def;
    // The text belongs to the document and must be copied to outlive the next load.
    const char* v = asElement(node)->Attribute(name.c_str());
    return v != nullptr ? v : def;
}

}  // namespace qmr
