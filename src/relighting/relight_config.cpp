/*
 * Fills a RelightConfig from two XML files read through qmr::XmlReader. For the effect file, the
 * key table of the header is expanded into one readKey call per key, with the overload chosen by
 * the member's type, so a key added to the table is read without a change here. For the model
 * file, each network's block goes through parseModelBlock, and the first required item that is
 * missing ends the parse. The two parsers write different members, so neither needs the other to
 * have run. Vectors and node lists share one splitter, forEachPiece.
 */
#include "relighting/relight_config.h"

#include "utils/qmr_file.h"
#include "utils/qmr_log.h"
#include "utils/qmr_utils.h"
#include "utils/qmr_xml.h"

namespace {

const char* const kModule = "PH4XRELIGHT";

// Calls fn(piece, length) for every run of characters between runs of spaces.
template <typename Fn>
void forEachPiece(const char* text, Fn fn) {
    if (text == nullptr) return;
    const char* p = text;
    while (*p != '\0') {
        while (*p == ' ') ++p;
        // Trailing spaces end here: for "a b " the loop comes round once more after "b", and
        // without this test an empty third piece would be reported.
        if (*p == '\0') break;
        const char* b = p;
        while (*p != '\0' && *p != ' ') ++p;
        // A piece is not terminated by a null character, hence the length. A callback that returns
        // false ends the walk early.
        if (!fn(b, static_cast<size_t>(p - b))) break;
    }
}

void readKey(qmr::XmlReader& reader, const void* node, const char* key, int32_t& member, int32_t def, bool truncate) {
    if (!truncate) {
        member = reader.getIntSubData(node, key, def);
        return;
    }
    // Real text truncated toward zero.
    const char* text = reader.getStringSubData(node, key, nullptr);
    member = def;
    if (text != nullptr && !qmr::parseLenientTruncatedInt(text, &member)) {
        QMR_LOGW(kModule, "%s: '%s' out of range, default used", key, text);
        // The default is stored a second time because the failed parse was given the address of
        // member and may have written to it.
        member = def;
    }
}

void readKey(qmr::XmlReader& reader, const void* node, const char* key, float& member, float def) {
    member = reader.getFloatSubData(node, key, def);
}

void readKey(qmr::XmlReader& reader, const void* node, const char* key, float (&member)[3], float def) {
    // All three values start at the default, so text with fewer pieces is completed by it: "5 7"
    // gives 5, 7, def.
    member[0] = member[1] = member[2] = def;
    parseVec3(reader.getStringSubData(node, key, nullptr), member);
}

// Where the model files named in the model file are looked for: the text before the file's last
// '/', then '/'; nothing for a file in the current folder. False when the path is too long for the
// folder helper.
bool modelFolder(const std::string& confPath, std::string* prefix) {
    // A bare name such as "models.xml" gives an empty prefix, while "conf/models.xml" gives
    // "conf/". The length limit below concerns only paths with a folder.
    if (confPath.find('/') == std::string::npos) {
        prefix->clear();
        return true;
    }
    if (confPath.length() >= qmr::FILE_NAME_LEN) {
        qmr::FileOps::dirname(confPath);  // logs its rejection
        return false;
    }
    *prefix = qmr::FileOps::dirname(confPath) + "/";
    return true;
}

// The values after kNone follow the order of Block::failed, which parseModelsConfig indexes with
// the value minus one; reorder both together.
enum class ModelItem { kNone, kModelPath, kInputNodes, kOutputNodes };

// Reads one model block; the item that failed, or kNone.
ModelItem parseModelBlock(qmr::XmlReader& reader, const void* root, const char* name, const std::string& confPath,
                          ModelParams& params) {
    const void* node = reader.getNode(root, name);
    const char* path = reader.getStringSubData(node, "modelPath", nullptr);
    std::string prefix;
    // A missing element and a folder that cannot be taken are both reported as kModelPath, so they
    // share one log message and result code.
    if (path == nullptr || !modelFolder(confPath, &prefix)) return ModelItem::kModelPath;
    params.modelPath = prefix + path;
    // These four numbers are optional and fall back to 0; only the path and the two node lists can
    // fail the block.
    params.powerLevel = reader.getIntSubData(node, "powerLevel", 0);
    params.engineType = reader.getIntSubData(node, "engineType", 0);
    params.device = reader.getIntSubData(node, "device", 0);
    params.threads = reader.getIntSubData(node, "threads", 0);
    const char* inputs = reader.getStringSubData(node, "inputNodes", nullptr);
    if (inputs == nullptr) return ModelItem::kInputNodes;
    // parseNodeList appends, so without the clear a second parse into the same config would double
    // the names.
    params.inputNodes.clear();
    parseNodeList(inputs, params.inputNodes);
    const char* outputs = reader.getStringSubData(node, "outputNodes", nullptr);
    if (outputs == nullptr) return ModelItem::kOutputNodes;
    params.outputNodes.clear();
    parseNodeList(outputs, params.outputNodes);
    return ModelItem::kNone;
}

}  // namespace

void parseVec3(const char* text, float values[3]) {
    int i = 0;
    forEachPiece(text, [&](const char* piece, size_t len) {
        const std::string s(piece, len);
        long v = 0;
        // The copy into s supplies the terminator the parser needs. A piece that does not parse
        // keeps the old value but still uses up its position.
        if (qmr::parseLenientLong(s.c_str(), &v)) values[i] = static_cast<float>(v);
        // Stops after the third piece, which keeps i within the array: "1 2 3 4" stores 1, 2, 3.
        return ++i < 3;
    });
}

void parseNodeList(const char* text, std::vector<std::string>& nodes) {
    forEachPiece(text, [&](const char* piece, size_t len) {
        nodes.emplace_back(piece, len);
        return true;
    });
}

int32_t parseEffectConfig(const std::string& path, RelightConfig& cfg) {
    qmr::XmlReader reader;
    const void* root = reader.load(path);
    if (root == nullptr) {
        QMR_LOGE(kModule, "xmlReader.load(%s) failed!", path.c_str());
        return YDKResultFileError;
    }
    const void* effect = reader.getNode(root, "effectParams");
#define RELIGHT_READ_I(member, key, def) readKey(reader, effect, key, cfg.member, def, false);
#define RELIGHT_READ_FI(member, key, def) readKey(reader, effect, key, cfg.member, def, true);
#define RELIGHT_READ_F(member, key, def) readKey(reader, effect, key, cfg.member, def);
#define RELIGHT_READ_V(member, key, def) readKey(reader, effect, key, cfg.member, static_cast<float>(def));
#define RELIGHT_READ(kind, member, key, def) RELIGHT_READ_##kind(member, key, def)
    RELIGHT_EFFECT_KEYS(RELIGHT_READ)
#undef RELIGHT_READ
#undef RELIGHT_READ_V
#undef RELIGHT_READ_F
#undef RELIGHT_READ_FI
#undef RELIGHT_READ_I
    return YDKResultSuccess;
}

int32_t parseModelsConfig(const std::string& path, RelightConfig& cfg) {
    QMR_LOGD(kModule, "model confPath %s", path.c_str());
    qmr::XmlReader reader;
    const void* root = reader.load(path);
    if (root == nullptr) {
        QMR_LOGE(kModule, "xmlReader.load(%s) failed!", path.c_str());
        return YDKResultFileError;
    }

    struct Block {
        const char* node;
        // A pointer to member lets the same loop fill either network's parameters in the caller's
        // object.
        ModelParams RelightConfig::*params;
        const char* failed[3];  // messages of modelPath, inputNodes, outputNodes
    };
    // The dehaze block is read first, so a failure in it leaves the relight parameters as they
    // were.
    static const Block kBlocks[] = {
        {"modelParamsDehaze", &RelightConfig::modelConfigDehaze,
         {"parse modelPathDehaze failed!", "parse inputNode failed!", "parse outputNodesDehaze failed!"}},
        {"modelParamsRelight", &RelightConfig::modelConfigRelight,
         {"parse modelPathRelight failed!", "parse inputNode failed!", "parse outputNode failed!"}},
    };
    for (const Block& b : kBlocks) {
        const ModelItem failed = parseModelBlock(reader, root, b.node, path, cfg.*b.params);
        if (failed != ModelItem::kNone) {
            QMR_LOGE(kModule, "%d: %s", __LINE__, b.failed[static_cast<int>(failed) - 1]);
            return YDKResultParseFailed;
        }
    }
    return YDKResultSuccess;
}
