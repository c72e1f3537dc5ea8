#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

namespace rates {

// The rate document held for the whole run. Setting another address releases a loaded
// document; becoming active loads it from the address once, and a failed load leaves it
// inactive. The document is parsed with no network access, no DTD and no entity
// substitution; a document that declares a DTD is refused.
class XmlDocument {
public:
    using Loader = std::function<QByteArray(const QString &address)>;

    explicit XmlDocument(Loader loader);
    ~XmlDocument();
    XmlDocument(const XmlDocument &) = delete;
    XmlDocument &operator=(const XmlDocument &) = delete;

    const QString &fileName() const { return fileName_; }
    void setFileName(const QString &address);

    bool isActive() const { return doc_ != nullptr; }
    // Loads the document when none is loaded yet; throws RateError when loading fails.
    void setActive(bool active);

    // The parsed document written back as one UTF-8 text with its XML declaration.
    QString SaveToXML() const;

    // Parses a document from memory as setActive does; throws RateError.
    void loadFromBytes(const QByteArray &bytes);

    // The date the loaded document was published: the text of its first PublishingDate
    // element, else the date attribute of its first Cube element; empty when it has neither
    // or nothing is loaded.
    QString publishingDate() const;

private:
    struct DocFree {
        void operator()(void *doc) const noexcept;
    };
    Loader loader_;
    QString fileName_;
    std::unique_ptr<void, DocFree> doc_;
};

} // namespace rates
