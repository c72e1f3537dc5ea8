// What the built ZAV_KEZ.exe carries for Windows, read back by Windows itself (under
// Wine): the icon MAINICON with the icon tool's five sizes, the manifest, and the version
// block that Explorer shows.
#include <QByteArray>
#include <QTest>

#include <windows.h>

#ifndef ZAV_EXECUTABLE
#error "ZAV_EXECUTABLE must name the built program"
#endif

class TestExecutableResources : public QObject {
    Q_OBJECT

    HMODULE module = nullptr;
    const std::wstring executable = QString::fromUtf8(ZAV_EXECUTABLE).replace(u'/', u'\\').toStdWString();

    QByteArray resource(const wchar_t *name, const wchar_t *type)
    {
        HRSRC found = FindResourceW(module, name, type);
        if (!found)
            return {};
        HGLOBAL loaded = LoadResource(module, found);
        return QByteArray(static_cast<const char *>(LockResource(loaded)), int(SizeofResource(module, found)));
    }

private Q_SLOTS:
    void initTestCase()
    {
        module = LoadLibraryExW(executable.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        QVERIFY2(module, qPrintable(QString::number(GetLastError())));
    }
    void cleanupTestCase()
    {
        if (module)
            FreeLibrary(module);
    }

    void iconGroupHoldsFiveSizes()
    {
        // A group icon directory: reserved, type 1, count, then 14-byte entries whose first
        // byte is the width (0 for 256).
        const QByteArray group = resource(L"MAINICON", MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */);
        QVERIFY(group.size() >= 6);
        QCOMPARE(quint8(group[2]), quint8(5));
        QList<int> widths;
        for (int i = 0; i < 5; ++i)
            widths << (quint8(group[6 + 14 * i]) == 0 ? 256 : quint8(group[6 + 14 * i]));
        std::sort(widths.begin(), widths.end());
        QCOMPARE(widths, (QList<int>{16, 24, 32, 48, 256}));
        // Windows finds the program's icon for a shortcut or the taskbar.
        HICON icon = LoadIconW(module, L"MAINICON");
        QVERIFY(icon);
    }

    void manifestAsksForWhatTheProgramNeeds()
    {
        const QByteArray manifest = resource(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /* RT_MANIFEST */);
        QVERIFY(manifest.contains("Microsoft.Windows.Common-Controls"));
        QVERIFY(manifest.contains("level=\"asInvoker\""));
        QVERIFY(manifest.contains("true/pm"));
    }

    void versionBlockNamesTheProgram()
    {
        const DWORD size = GetFileVersionInfoSizeW(executable.c_str(), nullptr);
        QVERIFY(size > 0);
        QByteArray block(int(size), '\0');
        QVERIFY(GetFileVersionInfoW(executable.c_str(), 0, size, block.data()));
        VS_FIXEDFILEINFO *fixed = nullptr;
        UINT length = 0;
        QVERIFY(VerQueryValueW(block.constData(), L"\\", reinterpret_cast<void **>(&fixed), &length));
        QCOMPARE(fixed->dwSignature, DWORD(0xFEEF04BD));
        QCOMPARE(HIWORD(fixed->dwFileVersionMS), WORD(1));
        wchar_t *text = nullptr;
        QVERIFY(VerQueryValueW(block.constData(), L"\\StringFileInfo\\040904E4\\ProductName",
                               reinterpret_cast<void **>(&text), &length));
        QCOMPARE(QString::fromWCharArray(text), QStringLiteral("ZAV_KEZ"));
    }
};

QTEST_GUILESS_MAIN(TestExecutableResources)
#include "test_executable_resources.moc"
