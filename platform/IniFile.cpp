#include "platform/IniFile.h"

#include "platform/Exceptions.h"
#include "platform/Streams.h"

#include <QFile>
#include <QFileInfo>

namespace {

bool SameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

TIniFile::TIniFile(const QString& fileName) : FFileName(fileName) {
    QFile file(fileName);
    if (!file.exists()) return;
    if (file.size() > MaxSize)
        throw EReadError(QStringLiteral("The settings file %1 is too large.").arg(fileName));
    if (!file.open(QIODevice::ReadOnly))
        throw EReadError(
            QStringLiteral("Cannot read the settings file %1: %2").arg(fileName, file.errorString()));
    const QByteArray bytes = file.read(MaxSize + 1);
    if (bytes.size() > MaxSize)
        throw EReadError(QStringLiteral("The settings file %1 is too large.").arg(fileName));
    Parse(QString::fromUtf8(bytes));
}

void TIniFile::Parse(const QString& text) {
    FSections.push_back(TSection{});
    QString body = text;
    if (body.startsWith(QChar(0xFEFF))) body.remove(0, 1);
    for (QString line : body.split(u'\n')) {
        if (line.endsWith(u'\r')) line.chop(1);
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(u'[') && trimmed.endsWith(u']')) {
            FSections.push_back(TSection{trimmed.mid(1, trimmed.size() - 2).trimmed(), {}});
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        const bool comment = trimmed.startsWith(u';') || trimmed.startsWith(u'#');
        if (comment || equals <= 0 || line.left(equals).trimmed().isEmpty()) {
            FSections.back().Lines.push_back({QString(), line});
            continue;
        }
        FSections.back().Lines.push_back({line.left(equals).trimmed(), line.mid(equals + 1)});
    }
    // The split leaves one empty piece after a final line end.
    std::vector<TLine>& last = FSections.back().Lines;
    if (!last.empty() && last.back().Key.isEmpty() && last.back().Value.isEmpty()) last.pop_back();
}

const TIniFile::TSection* TIniFile::FindSection(const QString& section) const {
    for (const TSection& s : FSections)
        if (!s.Name.isEmpty() && SameName(s.Name, section)) return &s;
    return nullptr;
}

TIniFile::TSection* TIniFile::FindSection(const QString& section) {
    return const_cast<TSection*>(std::as_const(*this).FindSection(section));
}

const TIniFile::TLine* TIniFile::Find(const QString& section, const QString& key) const {
    const TSection* s = FindSection(section);
    if (!s) return nullptr;
    for (const TLine& line : s->Lines)
        if (!line.Key.isEmpty() && SameName(line.Key, key)) return &line;
    return nullptr;
}

bool TIniFile::SectionExists(const QString& section) const {
    return FindSection(section) != nullptr;
}

bool TIniFile::ValueExists(const QString& section, const QString& key) const {
    return Find(section, key) != nullptr;
}

QStringList TIniFile::ReadSection(const QString& section) const {
    QStringList keys;
    if (const TSection* s = FindSection(section))
        for (const TLine& line : s->Lines)
            if (!line.Key.isEmpty()) keys.append(line.Key);
    return keys;
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
    const TLine* line = Find(section, key);
    return line ? line->Value.trimmed() : def;
}

int32_t TIniFile::ReadInteger(const QString& section, const QString& key, int32_t def) const {
    const QString text = ReadString(section, key, QString());
    bool ok = false;
    int32_t value = 0;
    if (text.startsWith(u'$'))
        value = text.mid(1).toInt(&ok, 16);
    else if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        value = text.mid(2).toInt(&ok, 16);
    else
        value = text.toInt(&ok, 10);
    return ok ? value : def;
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool def) const {
    const QString text = ReadString(section, key, QString());
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value != 0 : def;
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    // Line breaks would split the value into lines of their own.
    QString flat = value;
    flat.replace(u'\r', u' ').replace(u'\n', u' ');
    TSection* s = FindSection(section);
    if (!s) {
        FSections.push_back(TSection{section, {}});
        s = &FSections.back();
    }
    bool found = false;
    for (TLine& line : s->Lines)
        if (!line.Key.isEmpty() && SameName(line.Key, key)) {
            line.Value = flat;
            found = true;
            break;
        }
    if (!found) {
        // After the section's last value, before trailing blank lines.
        auto at = s->Lines.end();
        while (at != s->Lines.begin() && std::prev(at)->Key.isEmpty() &&
               std::prev(at)->Value.trimmed().isEmpty())
            --at;
        s->Lines.insert(at, TLine{key, flat});
    }
    Save();
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int32_t value) {
    WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString& section, const QString& key, bool value) {
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TIniFile::DeleteKey(const QString& section, const QString& key) {
    if (TSection* s = FindSection(section))
        std::erase_if(s->Lines,
                      [&](const TLine& line) { return !line.Key.isEmpty() && SameName(line.Key, key); });
    Save();
}

void TIniFile::EraseSection(const QString& section) {
    std::erase_if(FSections,
                  [&](const TSection& s) { return !s.Name.isEmpty() && SameName(s.Name, section); });
    Save();
}

QString TIniFile::Text() const {
    QString text;
    for (const TSection& s : FSections) {
        if (!s.Name.isEmpty()) text += u'[' + s.Name + QStringLiteral("]\r\n");
        for (const TLine& line : s.Lines)
            text += (line.Key.isEmpty() ? line.Value : line.Key + u'=' + line.Value) + QStringLiteral("\r\n");
    }
    return text;
}

void TIniFile::Save() const {
    const QByteArray bytes = Text().toUtf8();
    TAtomicFileStream stream(FFileName);
    stream.WriteBuffer(bytes.constData(), bytes.size());
    stream.Commit();
}
