/*
 * Checks that the command line stored for a Windows service gives back the arguments it was made
 * from, and that the options kept for it start the same bridge. A splitter written here reads a
 * line as the Windows C runtime does; it is held to documented examples and then reads back what
 * ServiceCommand::commandLine joins. The bridge tests parse the given arguments, take
 * bridgeArguments from them, parse that result again and compare the two sets of options. Rows are
 * built before the temporary directory exists, so they write WorkingDirectory for it, and the
 * tests put the real path in its place before comparing.
 */
#include "options.h"
#include "servicecommand.h"
#include "workingdirectory.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Expected in front of whatever bridgeArguments keeps, and in this order, as whole lists are
// compared. The rows leave them out of what they expect.
const QStringList Added = {"--service", "--headless", "--reconnect"};

// A run of backslashes at `at`, and the quote after it, as the Windows C runtime reads them: 2n
// before a quote are n, and the quote is left to open or close a quoted part; 2n+1 are n and a
// quote; before anything else they are themselves.
QString readBackslashes(const QString &line, qsizetype *at)
{
    // With three backslashes and a quote, count is 3: one backslash is read, the odd one makes the
    // quote literal, and *at ends past that quote.
    qsizetype count = 0;
    while (*at < line.size() && line.at(*at) == QLatin1Char('\\')) {
        ++count;
        ++*at;
    }
    // The size is checked first because a run can end the line; it is then not before a quote, and
    // all its backslashes stay.
    const bool beforeQuote = *at < line.size() && line.at(*at) == QLatin1Char('"');
    QString read(beforeQuote ? count / 2 : count, QLatin1Char('\\'));
    // A literal quote is consumed here, so split never toggles on it. After an even run the quote
    // is left at *at, where split finds it and opens or closes a quoted part.
    if (beforeQuote && count % 2 == 1) {
        read += QLatin1Char('"');
        ++*at;
    }
    return read;
}

// How the Windows C runtime and CommandLineToArgvW split a command line: blanks outside quotes
// end an argument, a quote opens or closes a quoted part, backslashes as above. The program's
// name, first, ends at its closing quote or its first blank, backslashes and all.
QStringList split(const QString &line)
{
    const bool quotedProgram = line.startsWith(QLatin1Char('"'));
    // In "p q" x, quotes included, the closing quote is at 4: the name is the 3 characters from 1,
    // and reading goes on at 5. An unquoted name with no blank after it gives -1, which mid takes
    // as everything to the end; the loop below then has nothing to read.
    const qsizetype programEnd = quotedProgram ? line.indexOf(QLatin1Char('"'), 1)
                                               : line.indexOf(QRegularExpression("[ \t]"));
    QStringList arguments = {line.mid(quotedProgram ? 1 : 0, programEnd - (quotedProgram ? 1 : 0))};
    qsizetype at = programEnd < 0 ? line.size() : programEnd + (quotedProgram ? 1 : 0);
    QString current;
    // Kept apart from whether current is empty: a pair of quotes with nothing between them adds no
    // character, yet is an argument.
    bool inArgument = false;
    bool quoted = false;
    while (at < line.size()) {
        const QChar c = line.at(at);
        const bool blank = c == QLatin1Char(' ') || c == QLatin1Char('\t');
        // Only the first blank after an argument stores it. In a run of blanks inArgument is
        // already false, so no empty arguments arise.
        if (blank && !quoted && inArgument)
            arguments << current;
        if (blank && !quoted) {
            current.clear();
            inArgument = false;
            ++at;
            continue;
        }
        inArgument = true;
        // readBackslashes has moved at past all it read; the increment at the end of the loop
        // would skip a character.
        if (c == QLatin1Char('\\')) {
            current += readBackslashes(line, &at);
            continue;
        }
        // A quote is dropped from the text and does not end the argument, so quoted and unquoted
        // parts that touch are joined.
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        else
            current += c;
        ++at;
    }
    // The last argument has no blank behind it to store it.
    if (inArgument)
        arguments << current;
    return arguments;
}

} // namespace

// Qt Test runs the slots in the order declared, so the splitter is checked before the tests that
// rely on it. A slot runs once for each row that its _data slot adds.
class TestServiceCommand : public QObject
{
    Q_OBJECT

private slots:
    void splitterReadsAsDocumented_data();
    void splitterReadsAsDocumented();
    void argumentsComeBackAsGiven_data();
    void argumentsComeBackAsGiven();
    void onlyWhatNeedsItIsQuoted_data();
    void onlyWhatNeedsItIsQuoted();
    void serviceRunsTheBridgeAsGiven_data();
    void serviceRunsTheBridgeAsGiven();
    void missingFolderIsSaid_data();
    void missingFolderIsSaid();
};

// The splitter the other tests read back with, held to Microsoft's own examples of the rules.
void TestServiceCommand::splitterReadsAsDocumented_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("a quoted part with blanks")
        << "p.exe \"abc\" d e" << QStringList{"p.exe", "abc", "d", "e"};
    QTest::newRow("backslashes before no quote, a quote inside a word")
        << "p.exe a\\\\b d\"e f\"g h" << QStringList{"p.exe", "a\\\\b", "de fg", "h"};
    // Without the C++ escapes, the line has three backslashes before the quote. They read as one
    // backslash and a literal quote, so no quoted part opens and the blank after b ends the
    // argument.
    QTest::newRow("an odd run of backslashes before a quote")
        << "p.exe a\\\\\\\"b c d" << QStringList{"p.exe", "a\\\"b", "c", "d"};
    // Four backslashes before the quote read as two, and the quote opens a quoted part that keeps
    // the blank between b and c.
    QTest::newRow("an even run of backslashes before a quote")
        << "p.exe a\\\\\\\\\"b c\" d e" << QStringList{"p.exe", "a\\\\b c", "d", "e"};
    QTest::newRow("the program's name, quoted, keeps its backslashes")
        << "\"C:\\Program Files\\T\\t.exe\" x" << QStringList{"C:\\Program Files\\T\\t.exe", "x"};
}

void TestServiceCommand::splitterReadsAsDocumented()
{
    QFETCH(QString, line);
    QFETCH(QStringList, arguments);

    QCOMPARE(split(line), arguments);
}

void TestServiceCommand::argumentsComeBackAsGiven_data()
{
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("plain words") << QStringList{"--port", "COM3", "--pipe", "vm1"};
    QTest::newRow("a blank") << QStringList{"--pipe", "vm 1"};
    QTest::newRow("a tab and a line break") << QStringList{"a\tb", "c\nd"};
    // Unless the empty argument is written as a pair of quotes, it vanishes between two blanks and
    // x becomes the value of --pipe-owner.
    QTest::newRow("an empty argument") << QStringList{"--pipe-owner", "", "x"};
    QTest::newRow("quotes") << QStringList{"q \"1\" 2", "\"", "\"\""};
    QTest::newRow("backslashes inside, kept single")
        << QStringList{"C:\\logs dir\\vm1.log", "\\\\server\\share"};
    // The blank calls for quotes, which puts the closing backslash right before the closing quote.
    // Left single there, it would make that quote literal and the quoted part would run on.
    QTest::newRow("a closing backslash beside a blank") << QStringList{"C:\\logs dir\\"};
    // A literal quote after n backslashes needs 2n+1 of them in the line: three for the one after
    // DOM, five for the two after a.
    QTest::newRow("backslashes before a quote") << QStringList{"DOM\\\"x y\\", "a\\\\\"b c"};
    QTest::newRow("only backslashes") << QStringList{"\\", "\\\\ ", "\\\\"};
    QTest::newRow("beyond ASCII") << QStringList{QStringLiteral("vm \u00e9\u4e2d")};
}

// Each argument, whatever it holds, comes back alone and unchanged, behind a program whose path
// has a blank.
void TestServiceCommand::argumentsComeBackAsGiven()
{
    QFETCH(QStringList, arguments);

    const QString program = QStringLiteral("C:\\Program Files\\Tarvik\\tarvik.exe");
    const QString line = ServiceCommand::commandLine(program, arguments);
    QCOMPARE(split(line), QStringList{program} + arguments);
    // Unquoted, the name would be read as ending at C:\Program, and the rest of the path as the
    // first argument.
    QVERIFY2(line.startsWith(QLatin1Char('"') + program + QLatin1Char('"')), qPrintable(line));
}

void TestServiceCommand::onlyWhatNeedsItIsQuoted_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("quoted");

    QTest::newRow("a word") << "COM3"
                            << "COM3";
    // Backslashes with no quote after them are read as they are, so they alone call for no quotes.
    QTest::newRow("a path without blanks") << "C:\\logs\\vm1.log"
                                           << "C:\\logs\\vm1.log";
    QTest::newRow("a blank") << "vm 1"
                             << "\"vm 1\"";
    QTest::newRow("nothing") << ""
                             << "\"\"";
    // Only the last backslash is doubled, since the added quote follows it; the one after C: stays
    // single.
    QTest::newRow("a closing backslash") << "C:\\a b\\"
                                         << "\"C:\\a b\\\\\"";
    QTest::newRow("a quote") << "a\"b"
                             << "\"a\\\"b\"";
}

// The stored command stays readable where it can: sc.exe qc shows it to the administrator.
void TestServiceCommand::onlyWhatNeedsItIsQuoted()
{
    QFETCH(QString, argument);
    QFETCH(QString, quoted);

    QCOMPARE(ServiceCommand::quoted(argument), quoted);
}

void TestServiceCommand::serviceRunsTheBridgeAsGiven_data()
{
    QTest::addColumn<QStringList>("given");
    QTest::addColumn<QStringList>("stored");

    QTest::newRow("the device and the pipe")
        << QStringList{"--install-service", "vm1", "--port", "COM3", "--pipe", "vm1"}
        << QStringList{"--port", "COM3", "--pipe", "vm1"};
    // The account is a separate argument and must go together with its option, or it would be left
    // behind and read as the device.
    QTest::newRow("what only installs stays out")
        << QStringList{"--install-service", "vm1", "--service-account",
                       "NT AUTHORITY\\LocalService", "COM3"}
        << QStringList{"COM3"};
    // With its value after =, --install-service is a single argument, so the one behind it must
    // not be dropped as its value. --headless and --reconnect go because Added already has them,
    // and --connect goes too.
    QTest::newRow("headless, reconnect and connect, once") << QStringList{"--install-service=vm1",
                                                                          "--headless",
                                                                          "--reconnect",
                                                                          "--connect",
                                                                          "-b",
                                                                          "115200",
                                                                          "COM3"}
                                                           << QStringList{"-b", "115200", "COM3"};
    // Each is split at the = into a name and a value, and a short name stays short: -b=9600e71
    // becomes -b and 9600e71.
    QTest::newRow("values after =, kept under the name given")
        << QStringList{"--install-service", "vm1", "--port=COM3", "-b=9600e71", "-f=rtscts"}
        << QStringList{"--port", "COM3", "-b", "9600e71", "-f", "rtscts"};
    // Here --headless is the value of --pipe-owner, so it must not be dropped as a setting given
    // twice. Telling the two apart takes knowing which options have a value.
    QTest::newRow("a value that looks like an option, as the parser takes it")
        << QStringList{"--install-service", "vm1", "--port", "COM3", "--pipe-owner", "--headless"}
        << QStringList{"--port", "COM3", "--pipe-owner", "--headless"};
    // A service is not started in the folder the command ran in, so relative paths are made
    // absolute. The pipe vm1 in the first row is a name, not a path, and stays as it is.
    QTest::newRow("a log file and a socket path from the working directory")
        << QStringList{"--install-service", "vm1", "--port", "COM3", "--log", "t.log", "--pipe",
                       "./vm1.sock"}
        << QStringList{"--port", "COM3",
                       "--log",  WorkingDirectory + "/t.log",
                       "--pipe", WorkingDirectory + "/vm1.sock"};
    QTest::newRow("a trace file from the working directory")
        << QStringList{"--install-service", "vm1", "--port", "COM3", "--trace", "vm1.trace"}
        << QStringList{"--port", "COM3", "--trace", WorkingDirectory + "/vm1.trace"};
    QTest::newRow("a trace file after =, in a folder below")
        << QStringList{"--install-service", "vm1", "--trace=sub/vm1.trace", "COM3"}
        << QStringList{"--trace", WorkingDirectory + "/sub/vm1.trace", "COM3"};
    // Treated as a path, it would become a file named - in the working directory.
    QTest::newRow("a trace to standard error stays so")
        << QStringList{"--install-service", "vm1", "--trace", "-", "COM3"}
        << QStringList{"--trace", "-", "COM3"};
    // --listen takes no value, so the --pipe behind it is an option of its own. The URL has
    // slashes but must not be made an absolute path.
    QTest::newRow("an RFC 2217 server, its URL as given")
        << QStringList{"--install-service",
                       "vm1",
                       "--port",
                       "COM3",
                       "--listen",
                       "--pipe",
                       "rfc2217://127.0.0.1:5555",
                       "--takeover"}
        << QStringList{"--port",    "COM3", "--listen", "--pipe", "rfc2217://127.0.0.1:5555",
                       "--takeover"};
    QTest::newRow("an RFC 2217 server on loopback alone, after =, --listen last")
        << QStringList{"--install-service", "vm1", "--pipe=rfc2217://:5555", "--listen", "COM3"}
        << QStringList{"--pipe", "rfc2217://:5555", "--listen", "COM3"};
    QTest::newRow("an RFC 2217 server on IPv6 loopback")
        << QStringList{"--install-service",    "vm1", "--listen", "--pipe",
                       "rfc2217://[::1]:5555", "COM3"}
        << QStringList{"--listen", "--pipe", "rfc2217://[::1]:5555", "COM3"};
    // Without the -- the started service would read -dev as an option. The added options have to
    // stand in front of it, as behind it they would be read as devices.
    QTest::newRow("after --, the device")
        << QStringList{"--install-service", "vm1", "--", "-dev"} << QStringList{"--", "-dev"};
}

// The service runs what --install-service was given, without what installs it and with what makes
// it a service, each setting once: stored twice, it would be refused at every start.
void TestServiceCommand::serviceRunsTheBridgeAsGiven()
{
    QFETCH(QStringList, given);
    QFETCH(QStringList, stored);

    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    // The lists given to the parser begin with the program's name, as main's arguments do.
    // bridgeArguments gives back none, so it is put in front again for the second parse.
    const QStringList arguments = QStringList{"tarvik"} + given;
    Options options;
    QStringList bridge;
    {
        // Both calls below are made while here exists, since relative paths in the rows are meant
        // from this directory. Their results are declared outside the block to outlive it.
        const WorkingDirectoryAt here(directory.path());
        QVERIFY(here.isValid());
        options = Options::parse(arguments);
        bridge = ServiceCommand::bridgeArguments(arguments, options);
    }
    QVERIFY2(options.outcome == Options::Outcome::Run, qPrintable(options.message));
    // Changes each string that contains the text, so a path with more behind it, such as the one
    // for t.log, is filled in too.
    stored.replaceInStrings(WorkingDirectory, QDir(directory.path()).absolutePath());
    QCOMPARE(bridge, Added + stored);
    // Read again as the started service reads it: the same bridge, under the service manager.
    const Options again = Options::parse(QStringList{"tarvik"} + bridge);
    QVERIFY2(again.outcome == Options::Outcome::Run, qPrintable(again.message));
    QVERIFY(again.underServiceManager && again.headless && again.reconnect);
    QCOMPARE(again.port, options.port);
    QCOMPARE(again.fullPipeName(), options.fullPipeName());
    QCOMPARE(again.logFile, options.logFile);
    // Compared as parsed, not as text, so a value taken from behind an = must still mean the same
    // rate and parity.
    QCOMPARE(again.portSettings().CustomBaudRate, options.portSettings().CustomBaudRate);
    QCOMPARE(again.portSettings().Parity, options.portSettings().Parity);
    QCOMPARE(again.pipeOwner, options.pipeOwner);
    QCOMPARE(again.listen, options.listen);
    QCOMPARE(again.takeover, options.takeover);
}

void TestServiceCommand::missingFolderIsSaid_data()
{
    QTest::addColumn<QStringList>("given");
    // The start of what is said, or empty for nothing.
    QTest::addColumn<QString>("said");

    // Only the folder has to be there: neither file exists when the check is made, and nothing is
    // to be said.
    QTest::newRow("a log and a trace here")
        << QStringList{"--log", "vm1.log", "--trace", "vm1.trace"} << QString();
    QTest::newRow("a trace in a folder that is there")
        << QStringList{"--trace", "sub/vm1.trace"} << QString();
    QTest::newRow("a trace to standard error") << QStringList{"--trace", "-"} << QString();
    QTest::newRow("a log in a folder that is not there")
        << QStringList{"--log", "nothere/vm1.log"}
        << "--log " + WorkingDirectory + "/nothere/vm1.log";
    // The log's folder is there, so a check that ended with the log would miss the trace.
    QTest::newRow("a trace in a folder that is not there")
        << QStringList{"--log", "vm1.log", "--trace", "nothere/vm1.trace"}
        << "--trace " + WorkingDirectory + "/nothere/vm1.trace";
    // The test makes file as a plain file. Something of that name exists, but it can hold no log,
    // so asking only whether it exists would not be enough.
    QTest::newRow("a log in a file's place")
        << QStringList{"--log", "file/vm1.log"} << "--log " + WorkingDirectory + "/file/vm1.log";
}

// A service writes its files from the folder the command ran in; one whose folder is not there
// would stop at every start, so it is said before anything is installed.
void TestServiceCommand::missingFolderIsSaid()
{
    QFETCH(QStringList, given);
    QFETCH(QString, said);

    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    // The rows count on sub and file being there, and on nothere not being there.
    QVERIFY(QDir(directory.path()).mkdir(QStringLiteral("sub")));
    QFile file(directory.filePath(QStringLiteral("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QStringList arguments = QStringList{"tarvik", "--install-service", "vm1", "COM3"} + given;
    QString problem;
    {
        const WorkingDirectoryAt here(directory.path());
        QVERIFY(here.isValid());
        const Options options = Options::parse(arguments);
        QVERIFY2(options.outcome == Options::Outcome::Run, qPrintable(options.message));
        problem = ServiceCommand::missingFolder(options);
    }
    said.replace(WorkingDirectory, QDir(directory.path()).absolutePath());
    // Where nothing is wrong the text must be exactly empty. Otherwise only its start is held: the
    // option, the absolute path of the file, and the words that lead to the folder.
    if (said.isEmpty())
        QCOMPARE(problem, QString());
    else
        QVERIFY2(problem.startsWith(said + QLatin1String(": the folder ")), qPrintable(problem));
}

// Runs with a QCoreApplication, so no display is needed. The include below it brings in the
// meta-object code that a Q_OBJECT class declared in a .cpp file needs.
QTEST_GUILESS_MAIN(TestServiceCommand)
#include "tst_servicecommand.moc"
