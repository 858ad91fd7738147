// The resource file: an rcc binary bundle holding the forms under
// ":/forms/<NAME>.ui". Its structure is checked in full before Qt reads it,
// since Qt trusts every offset in a bundle and a truncated or damaged file
// would otherwise be read out of bounds.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QResource>
#include <QUiLoader>
#include <qcustomplot.h>

#include <vector>

#include "toolkit/toolkit_qt.h"

namespace {

constexpr quint32 BUNDLE_SIZE_LIMIT = 64u << 20;
constexpr quint32 ENTRY_SIZE_LIMIT = 16u << 20;  // one uncompressed form

enum NodeFlag : quint16 { NODE_ZLIB = 0x01, NODE_DIRECTORY = 0x02, NODE_ZSTD = 0x04 };

struct BundleLayout {
    quint32 version, tree, data, names;
    quint32 nodeSize;
};

quint32 be32(const uchar* p) { return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3]; }
quint16 be16(const uchar* p) { return quint16(p[0] << 8 | p[1]); }

// True when [offset, offset + length) lies inside a buffer of the given size.
bool inside(quint64 offset, quint64 length, quint64 size) { return offset <= size && length <= size - offset; }

bool read_layout(const QByteArray& bundle, BundleLayout& layout)
{
    const auto* b = reinterpret_cast<const uchar*>(bundle.constData());
    if (bundle.size() < 20 || memcmp(b, "qres", 4) != 0) return false;
    layout = {be32(b + 4), be32(b + 8), be32(b + 12), be32(b + 16), 0};
    if (layout.version < 1 || layout.version > 3) return false;
    if (layout.version >= 3 && bundle.size() < 24) return false;
    layout.nodeSize = layout.version >= 2 ? 22 : 14;
    return layout.tree < quint64(bundle.size()) && layout.data < quint64(bundle.size()) &&
           layout.names < quint64(bundle.size());
}

bool valid_name(const QByteArray& bundle, const BundleLayout& layout, quint32 nameOffset)
{
    const quint64 at = quint64(layout.names) + nameOffset;
    if (!inside(at, 6, bundle.size())) return false;
    const quint16 length = be16(reinterpret_cast<const uchar*>(bundle.constData()) + at);
    return inside(at + 6, quint64(length) * 2, bundle.size());
}

// The content size a zstd frame declares, or 0 when it declares none.
quint64 zstd_content_size(const uchar* frame, quint32 length)
{
    if (length < 6 || be32(frame) != 0x28B52FFDu) return 0;
    const uchar descriptor = frame[4];
    const bool singleSegment = descriptor & 0x20;
    static constexpr int dictionaryBytes[4] = {0, 1, 2, 4};
    static constexpr int sizeBytes[4] = {0, 2, 4, 8};
    const int fieldBytes = (descriptor >> 6) == 0 ? (singleSegment ? 1 : 0) : sizeBytes[descriptor >> 6];
    const quint32 at = 5 + (singleSegment ? 0 : 1) + dictionaryBytes[descriptor & 3];
    if (fieldBytes == 0 || !inside(at, fieldBytes, length)) return 0;
    quint64 size = 0;
    for (int i = fieldBytes - 1; i >= 0; --i) size = size << 8 | frame[at + i];
    return fieldBytes == 2 ? size + 256 : size;
}

bool valid_payload(const QByteArray& bundle, const BundleLayout& layout, quint16 flags, quint32 dataOffset)
{
    const quint64 at = quint64(layout.data) + dataOffset;
    if (!inside(at, 4, bundle.size())) return false;
    const auto* p = reinterpret_cast<const uchar*>(bundle.constData()) + at;
    const quint32 length = be32(p);
    if (!inside(at + 4, length, bundle.size())) return false;
    if (flags & NODE_ZLIB) return length >= 4 && be32(p + 4) <= ENTRY_SIZE_LIMIT;
    if (flags & NODE_ZSTD) {
        const quint64 size = zstd_content_size(p + 4, length);
        return size > 0 && size <= ENTRY_SIZE_LIMIT;
    }
    return true;
}

// A relative name lies beside the executable, or, for an installed program,
// with its data in ../share/tarvolen.
QString resolve_path(const std::string& resourceFile)
{
    const QString path = QString::fromStdString(resourceFile);
    if (QDir::isAbsolutePath(path)) return path;
    const QDir programDir(QCoreApplication::applicationDirPath());
    const QString beside = programDir.filePath(path);
    if (QFileInfo::exists(beside)) return beside;
    const QString installed = programDir.filePath("../share/tarvolen/" + path);
    return QFileInfo::exists(installed) ? QDir::cleanPath(installed) : beside;
}

// Each bundle is registered once under its own root, so bundles never mix.
struct Bundle {
    QByteArray bytes;  // Qt reads the registered bundle from here for the life of the process
    QString root;
};

const Bundle* open_bundle(const QString& path)
{
    static std::vector<std::unique_ptr<Bundle>> bundles;
    static QHash<QString, const Bundle*> byPath;
    if (const Bundle* known = byPath.value(path)) return known;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > BUNDLE_SIZE_LIMIT) return nullptr;
    auto bundle = std::make_unique<Bundle>();
    bundle->bytes = file.readAll();
    bundle->root = QStringLiteral("/tarvolen_bundle_%1").arg(bundles.size());
    if (!ValidResourceBundle(bundle->bytes)) return nullptr;
    if (!QResource::registerResource(reinterpret_cast<const uchar*>(bundle->bytes.constData()), bundle->root))
        return nullptr;
    byPath.insert(path, bundle.get());
    bundles.push_back(std::move(bundle));
    return bundles.back().get();
}

// The forms promote a plain widget to the plot: the loader builds the real one.
class FormLoader : public QUiLoader {
public:
    QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override
    {
        if (className != QLatin1String("QCustomPlot")) return QUiLoader::createWidget(className, parent, name);
        auto* plot = new QCustomPlot(parent);
        plot->setObjectName(name);
        return plot;
    }
};

// Only the widgets built in: a loader loads every Designer plugin it finds on
// the library paths when it is made (one of them brings the whole Qt Quick
// stack in), so it is made while those paths are empty.
FormLoader* new_form_loader()
{
    const QStringList libraryPaths = QCoreApplication::libraryPaths();
    QCoreApplication::setLibraryPaths({});
    auto* loader = new FormLoader;
    QCoreApplication::setLibraryPaths(libraryPaths);
    loader->clearPluginPaths();
    return loader;
}

}  // namespace

bool ValidResourceBundle(const QByteArray& bundle)
{
    BundleLayout layout;
    if (!read_layout(bundle, layout)) return false;
    const auto* b = reinterpret_cast<const uchar*>(bundle.constData());
    const quint64 nodeCapacity = (quint64(bundle.size()) - layout.tree) / layout.nodeSize;
    if (nodeCapacity == 0) return false;
    std::vector<bool> seen(nodeCapacity, false);
    std::vector<quint32> pending{0};
    seen[0] = true;
    while (!pending.empty()) {
        const quint32 node = pending.back();
        pending.pop_back();
        const uchar* entry = b + layout.tree + quint64(node) * layout.nodeSize;
        const quint16 flags = be16(entry + 4);
        if (node != 0 && !valid_name(bundle, layout, be32(entry))) return false;
        if (node == 0 && !(flags & NODE_DIRECTORY)) return false;
        if (!(flags & NODE_DIRECTORY)) {
            if (!valid_payload(bundle, layout, flags, be32(entry + 10))) return false;
            continue;
        }
        const quint64 count = be32(entry + 6), first = be32(entry + 10);
        if (first + count > nodeCapacity) return false;
        for (quint64 child = first; child < first + count; ++child) {
            if (seen[child]) return false;  // a node reached twice: a cycle or a shared subtree
            seen[child] = true;
            pending.push_back(quint32(child));
        }
    }
    return true;
}

QWidget* LoadForm(const std::string& resourceFile, const char* formName)
{
    if (!formName || !QCoreApplication::instance()) return nullptr;
    const Bundle* bundle = open_bundle(resolve_path(resourceFile));
    if (!bundle) return nullptr;
    QFile form(QStringLiteral(":%1/forms/%2.ui").arg(bundle->root, QString::fromUtf8(formName)));
    if (!form.open(QIODevice::ReadOnly)) return nullptr;
    static FormLoader* loader = new_form_loader();
    // A form names its images (the window icon) by their place beside it in the bundle.
    loader->setWorkingDirectory(QDir(QStringLiteral(":%1/forms").arg(bundle->root)));
    return loader->load(&form);
}
