#include "optiontable.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

namespace {

const QString SourceDirectory = QStringLiteral(TARVIK_SOURCE_DIR);
const QString Manual = QStringLiteral("dist/tarvik.1");

// What QCommandLineParser adds itself, as the help and the version.
const QStringList ParserOptions = {"-h", "--help", "--help-all", "-v", "--version"};
// What the documents quote of other programs' command lines.
const QStringList OtherPrograms = {
    // Qt's own, which QApplication takes out.
    "-platform", "-style", "-display", "-fn",
    // QEMU.
    "-m", "-hda", "-serial",
    // Hyper-V's Set-VMComPort.
    "-VMName", "-Number", "-Path",
    // systemctl enable, udevadm control.
    "--now", "--reload",
    // cmake and ctest.
    "--build", "--target", "--output-on-failure", "--timeout",
    // VBoxManage modifyvm.
    "--uart1", "--uartmode1",
    // The benchmark's: the routes across machines alone, the traced route beside the untraced.
    "--network", "--traced",
    // What the systemd unit gives where its file sets no options, so that the refusal says what
    // to do; named where that refusal is told.
    "--set-TARVIK_OPTIONS-in-"};

QString dashed(const QString &name)
{
    return (name.size() == 1 ? "-" : "--") + name;
}

QString read(const QString &document)
{
    QFile file(QDir(SourceDirectory).filePath(document));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QString text = QString::fromUtf8(file.readAll());
    // groff's minus sign is the dash typed.
    return document == Manual ? QString(text).replace(QLatin1String("\\-"), QLatin1String("-"))
                              : text;
}

// The manual's OPTIONS section, up to the next section.
QStringList manualOptionsSection()
{
    const QStringList lines = read(Manual).split(QLatin1Char('\n'));
    const qsizetype start = lines.indexOf(QStringLiteral(".SH OPTIONS"));
    if (start < 0)
        return {};
    qsizetype end = start + 1;
    while (end < lines.size() && !lines.at(end).startsWith(QLatin1String(".SH ")))
        ++end;
    return lines.mid(start, end - start);
}

// What each entry of the OPTIONS section is headed by, one item a name: "--baud N", "-h", its
// macros and fonts taken out.
QStringList manualEntries()
{
    static const QRegularExpression macro(QStringLiteral("^\\.[A-Z]+ "));
    static const QRegularExpression font(QStringLiteral("\\\\f[BIRP]|\""));
    const QStringList section = manualOptionsSection();
    QStringList entries;
    for (qsizetype i = 0; i + 1 < section.size(); ++i) {
        if (section.at(i) != QLatin1String(".TP"))
            continue;
        const QString tag = QString(section.at(i + 1)).remove(macro).remove(font);
        for (const QString &item : tag.split(QLatin1Char(',')))
            entries << item.simplified();
    }
    return entries;
}

// Each option as a document writes it, with its dashes; in the manual also a short one or a word
// after one dash, where every one is set apart by its macro or its escape.
QStringList optionsNamed(const QString &document)
{
    static const QRegularExpression longOption(
        QStringLiteral("(?<![\\w-])--[A-Za-z][A-Za-z0-9_-]*"));
    static const QRegularExpression shortOption(
        QStringLiteral("(?<![\\w\\-/.\\\\])-[A-Za-z][A-Za-z0-9_]*"));
    QList<const QRegularExpression *> patterns = {&longOption};
    if (document == Manual)
        patterns << &shortOption;
    const QString text = read(document);
    QStringList named;
    for (const QRegularExpression *pattern : std::as_const(patterns)) {
        for (const QRegularExpressionMatch &match : pattern->globalMatch(text))
            named << match.captured();
    }
    named.removeDuplicates();
    return named;
}

// A short option with its value glued on, as in -b115200.
bool isGluedValue(const QString &written)
{
    const OptionTable::Option *option = OptionTable::find(written.mid(1, 1));
    return written.size() > 2 && !written.startsWith(QLatin1String("--")) && option &&
           option->glued && option->glued(written.mid(2));
}

bool isKnown(const QString &written)
{
    const QString name = written.mid(written.startsWith(QLatin1String("--")) ? 2 : 1);
    const OptionTable::Option *option = OptionTable::find(name);
    return (option && dashed(name) == written) || ParserOptions.contains(written) ||
           OtherPrograms.contains(written) || isGluedValue(written);
}

} // namespace

// The manual page and the user's documents against the option table that the help is made of.
class TestDocuments : public QObject
{
    Q_OBJECT

private slots:
    void manualHeadsAnEntryWithEachOption_data();
    void manualHeadsAnEntryWithEachOption();
    void documentsNameOnlyOptionsThereAre_data();
    void documentsNameOnlyOptionsThereAre();
};

void TestDocuments::manualHeadsAnEntryWithEachOption_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("valueName");

    for (const OptionTable::Option &option : OptionTable::options())
        QTest::newRow(qPrintable(OptionTable::longName(option)))
            << option.names << option.valueName;
}

// Every name of the option, each with the value it takes, as the help shows them.
void TestDocuments::manualHeadsAnEntryWithEachOption()
{
    QFETCH(QStringList, names);
    QFETCH(QString, valueName);

    const QStringList entries = manualEntries();
    QVERIFY2(!entries.isEmpty(), qPrintable(Manual));
    for (const QString &name : names) {
        const QString heading = valueName.isEmpty() ? dashed(name) : dashed(name) + ' ' + valueName;
        QVERIFY2(entries.contains(heading),
                 qPrintable(QStringLiteral("no entry of %1 is headed by %2").arg(Manual, heading)));
    }
}

void TestDocuments::documentsNameOnlyOptionsThereAre_data()
{
    QTest::addColumn<QString>("document");

    QStringList documents = {Manual, QStringLiteral("README.md")};
    const QDir docs(QDir(SourceDirectory).filePath(QStringLiteral("docs")));
    for (const QString &name : docs.entryList({QStringLiteral("*.md")}, QDir::Files))
        documents << QStringLiteral("docs/") + name;
    for (const QString &document : std::as_const(documents))
        QTest::newRow(qPrintable(document)) << document;
}

void TestDocuments::documentsNameOnlyOptionsThereAre()
{
    QFETCH(QString, document);

    QVERIFY2(!read(document).isEmpty(), qPrintable(document));
    QStringList unknown;
    for (const QString &written : optionsNamed(document)) {
        if (!isKnown(written))
            unknown << written;
    }
    QVERIFY2(unknown.isEmpty(), qPrintable(unknown.join(QLatin1String(", "))));
}

QTEST_GUILESS_MAIN(TestDocuments)
#include "tst_documents.moc"
