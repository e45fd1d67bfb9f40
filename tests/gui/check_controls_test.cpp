// The check-box tree and list controls with real widgets: the tree shows the states of its
// CheckTreeState and forwards clicks and Space; the list's header box checks all rows and
// follows them; file-type icons by extension.
#include <QSignalSpy>
#include <QTest>

#include "ui/check_list_ctrl.h"
#include "ui/list_filter.h"
#include "ui/shell_icons.h"
#include "ui/xhtml_tree.h"

using namespace mudlark::ui;

// Each private slot is one test, run in declaration order by QTest; every widget is local to its
// slot, so no state carries from one test to the next.
class CheckControlsTest : public QObject {
    Q_OBJECT

    // Clicks the check box of `item` the way a user does.
    static void clickBox(QTreeWidget& tree, QTreeWidgetItem* item) {
        // Builds the style option the view would use for this row, with the check-indicator and
        // display features set, so subElementRect returns the box rectangle the style draws for
        // that row.
        QModelIndex index = tree.indexFromItem(item);
        QStyleOptionViewItem opt;
        opt.initFrom(&tree);
        opt.rect = tree.visualRect(index);
        opt.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
        opt.text = item->text(0);
        QRect box =
            tree.style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, &tree);
        // visualRect is in viewport coordinates, so the click goes to the viewport and its centre
        // lands on the box, not the label.
        QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, box.center());
    }

  private slots:
    void smartTreeShowsThreeStatesAndForwardsClicks() {
        CXHtmlTree tree;
        // Smart checking is on for this tree; the assertions below expect a folder's state to
        // follow its children.
        tree.initialize().setSmartCheck(true);
        tree.resize(400, 300);
        tree.show();
        // Until the window is exposed, item rectangles and mouse clicks have no real geometry to
        // work on.
        QVERIFY(QTest::qWaitForWindowExposed(&tree));
        QSignalSpy clicked(&tree, &CXHtmlTree::checkboxClicked);
        QTreeWidgetItem* folder = tree.insertItem(QStringLiteral("Docs"));
        QTreeWidgetItem* a = tree.insertItem(QStringLiteral("a.txt"), {}, folder);
        QTreeWidgetItem* b = tree.insertItem(QStringLiteral("b.txt"), {}, folder);
        QTreeWidgetItem* c = tree.insertItem(QStringLiteral("c.txt"), {}, folder);
        // The children need visible rows, or clickBox would compute a rectangle for a hidden item.
        tree.expandItem(folder, CXHtmlTree::Expand);
        QCOMPARE(folder->checkState(0), Qt::Unchecked);

        tree.setCheck(folder, true);
        // Checking the folder checks its three children too: 1 folder + 3 files = 4.
        QCOMPARE(tree.checkedCount(), 4);
        QCOMPARE(c->checkState(0), Qt::Checked);

        // A click on b's box unchecks it: the folder shows partly checked.
        clickBox(tree, b);
        QCOMPARE(b->checkState(0), Qt::Unchecked);
        QCOMPARE(folder->checkState(0), Qt::PartiallyChecked);
        QVERIFY(!tree.getCheck(folder));
        QCOMPARE(tree.stateImage(folder), 3);
        QCOMPARE(tree.currentItem(), b);  // select on check

        // A click on the partly checked folder checks everything below it.
        clickBox(tree, folder);
        QCOMPARE(folder->checkState(0), Qt::Checked);
        QCOMPARE(b->checkState(0), Qt::Checked);

        // Space toggles the selected item.
        tree.setCurrentItem(a);
        QTest::keyClick(tree.viewport(), Qt::Key_Space);
        QCOMPARE(a->checkState(0), Qt::Unchecked);
        QCOMPARE(folder->checkState(0), Qt::PartiallyChecked);
        QCOMPARE(clicked.count(), 4);
        // The last emission comes from Space on a; its second argument is the new state, now
        // unchecked.
        QCOMPARE(clicked.last().at(1).toBool(), false);

        // Read-only: the user's clicks change nothing.
        tree.setReadOnly(true);
        clickBox(tree, a);
        QCOMPARE(a->checkState(0), Qt::Unchecked);
        // The count stays 4, so a read-only tree emits no click signal either.
        QCOMPARE(clicked.count(), 4);

        // An unchecked item inserted below a checked folder makes it partly checked.
        tree.setReadOnly(false);
        tree.setCheck(folder, true);
        // d.txt is inserted unchecked beside three checked siblings.
        tree.insertItem(QStringLiteral("d.txt"), {}, folder);
        QCOMPARE(folder->checkState(0), Qt::PartiallyChecked);
        tree.deleteItem(folder);
        // Deleting the folder removes its children with it, so no checked items remain.
        QCOMPARE(tree.topLevelItemCount(), 0);
        QCOMPARE(tree.checkedCount(), 0);
    }

    void labelClicksRedItemsAndTooltips() {
        CXHtmlTree tree;
        tree.resize(200, 200);
        tree.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tree));
        QSignalSpy labels(&tree, &CXHtmlTree::labelClicked);
        // The ampersand checks that colouring leaves the text as given.
        QTreeWidgetItem* item = tree.insertItem(QStringLiteral("R&D notes.txt"));
        QString longName = QString(120, QLatin1Char('x'));
        QTreeWidgetItem* wide = tree.insertItem(longName);

        QRect r = tree.visualItemRect(item);
        // Sixty pixels into the row is past the check box, on the label text.
        QTest::mouseClick(tree.viewport(), Qt::LeftButton, {},
                          QPoint(r.left() + 60, r.center().y()));
        QCOMPARE(labels.count(), 1);
        clickBox(tree, item);  // the box is not the label
        QCOMPARE(labels.count(), 1);

        QVERIFY(tree.toolTipFor(item).isEmpty());
        // A short name gets no tooltip; the 120-character name gets its first 78 characters.
        QCOMPARE(tree.toolTipFor(wide), longName.left(78));
        tree.setToolTips(false);
        QVERIFY(tree.toolTipFor(wide).isEmpty());

        tree.setItemTextColour(item);
        QCOMPARE(item->foreground(0).color(), QColor(255, 0, 0));
        QCOMPARE(item->text(0), QStringLiteral("R&D notes.txt"));

        // With check boxes off the item loses its checkable flag and setCheck reports failure.
        tree.setCheckBoxes(false);
        QVERIFY(!(item->flags() & Qt::ItemIsUserCheckable));
        QVERIFY(!tree.setCheck(item, true));
        QCOMPARE(tree.checkedCount(), 0);
    }

    void listHeaderBoxChecksAllRowsAndFollowsThem() {
        CCheckListCtrl list;
        list.setColumnCount(2);
        list.setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size")});
        QVERIFY(list.initCheckHeader());
        // A second call also succeeds, so initialising the header twice is accepted.
        QVERIFY(list.initCheckHeader());
        list.resize(400, 300);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        for (int i = 0; i < 5; ++i)
            list.addRow({QStringLiteral("f%1").arg(i), QStringLiteral("1")});
        list.setRowChecked(1, true);
        list.setRowChecked(3, true);
        CCheckHeadCtrl* header = list.checkHeader();
        // With rows 1 and 3 of 5 checked the header shows image 1; the steps below show 2 only
        // while every row is checked, and 1 otherwise.
        QCOMPARE(header->image(), 1);

        // Clicks the middle of a header section; sectionViewportPosition gives its x in the
        // header's viewport.
        auto clickSection = [&](int section) {
            int x = header->sectionViewportPosition(section) + header->sectionSize(section) / 2;
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                              QPoint(x, header->height() / 2));
        };
        clickSection(0);
        QCOMPARE(header->image(), 2);
        for (int i = 0; i < 5; ++i) QVERIFY(list.rowChecked(i));
        list.setRowChecked(2, false);
        // Unchecking one row makes the header follow the rows, not only its own clicks.
        QCOMPARE(header->image(), 1);
        list.setRowChecked(2, true);
        QCOMPARE(header->image(), 2);
        clickSection(0);
        QCOMPARE(header->image(), 1);
        for (int i = 0; i < 5; ++i) QVERIFY(!list.rowChecked(i));
        // Only section 0 carries the check box, so a click on column 1 changes no rows.
        clickSection(1);  // another column: nothing
        QCOMPARE(header->image(), 1);
        for (int i = 0; i < 5; ++i) QVERIFY(!list.rowChecked(i));

        list.clear();
        // With no rows the header image still toggles from 1 to 2.
        clickSection(0);  // no rows: only the header image toggles
        QCOMPARE(header->image(), 2);
    }

    void iconIndexByExtension() {
        CUseShGetFileInfo icons;
        int a = icons.fileIconIndex(QStringLiteral("/nowhere/holiday.jpg"));
        int b = icons.fileIconIndex(QStringLiteral("other.JPG"));
        int c = icons.fileIconIndex(QStringLiteral("notes.txt"));
        // The directory part and the letter case of the extension do not change the index:
        // holiday.jpg and other.JPG match.
        QCOMPARE(a, b);
        QVERIFY(a != c);
        int folder = icons.folderIconIndex();
        QCOMPARE(icons.folderIconIndex(), folder);
        QVERIFY(folder != a && folder != c);
        // Three kinds were asked for, jpg, txt and folder, each with a distinct index, and the
        // image list holds exactly three entries.
        QCOMPARE(icons.systemImageList().size(), 3);
        QVERIFY(!icons.icon(folder).isNull());
    }

    // The file list's filter: patterns with and without wildcards, ignoring case, on the last
    // part of a search row's path; type groups by extension; deleted only.
    void listFilterAcceptsWhatItShould_data() {
        // The group travels as an int column and is cast back to TypeGroup in the test body.
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<int>("group");
        QTest::addColumn<bool>("deletedOnly");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<bool>("accepted");
        using G = TypeGroup;
        QTest::newRow("empty filter") << "" << int(G::All) << false << "a.bin" << false << true;
        QTest::newRow("text anywhere, any case")
            << "PORT" << int(G::All) << false << "report.doc" << false << true;
        QTest::newRow("text absent")
            << "x" << int(G::All) << false << "report.doc" << false << false;
        QTest::newRow("star") << "*.JPG" << int(G::All) << false << "IMG_1.jpg" << false << true;
        // The star must cover the name to its end, so a trailing .txt fails the match.
        QTest::newRow("star must match whole")
            << "*.jpg" << int(G::All) << false << "a.jpg.txt" << false << false;
        QTest::newRow("question mark") << "a?c" << int(G::All) << false << "abc" << false << true;
        // Forty a's and no b: the pattern's final b can never match, whatever the stars absorb.
        QTest::newRow("many stars") << "*a*a*a*a*b" << int(G::All) << false
                                    << "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa" << false << false;
        // Only the last path part is matched, so a folder name earlier in the path does not count.
        QTest::newRow("folder part of a path is not the name")
            << "Photos" << int(G::All) << false << "ROOT/Photos/a.txt" << false << false;
        QTest::newRow("pictures") << "" << int(G::Pictures) << false << "x.WebP" << false << true;
        QTest::newRow("document is not a picture")
            << "" << int(G::Pictures) << false << "x.pdf" << false << false;
        QTest::newRow("no extension in no group")
            << "" << int(G::Documents) << false << "README" << false << false;
        QTest::newRow("video") << "" << int(G::Video) << false << "a.mkv" << false << true;
        QTest::newRow("audio") << "" << int(G::Audio) << false << "a.flac" << false << true;
        QTest::newRow("archives") << "" << int(G::Archives) << false << "a.tar.gz" << false << true;
        // With deleted-only set, a live entry is rejected even though the empty pattern accepts
        // everything.
        QTest::newRow("deleted only, live") << "" << int(G::All) << true << "a" << false << false;
        QTest::newRow("deleted only, deleted") << "" << int(G::All) << true << "a" << true << true;
    }
    // Builds a filter from each row's pattern, group and deleted-only flag and checks its verdict
    // for the given name and deleted state.
    void listFilterAcceptsWhatItShould() {
        QFETCH(QString, pattern);
        QFETCH(int, group);
        QFETCH(bool, deletedOnly);
        QFETCH(QString, name);
        QFETCH(bool, deleted);
        QFETCH(bool, accepted);
        ListFilter f;
        f.pattern = pattern.toStdString();
        f.group = TypeGroup(group);
        f.deletedOnly = deletedOnly;
        QCOMPARE(f.accepts(name.toStdString(), deleted), accepted);
    }
};

// The Q_OBJECT class is declared in this .cpp, so the generated moc file is included after
// QTEST_MAIN.
QTEST_MAIN(CheckControlsTest)
#include "check_controls_test.moc"
