// File and directory dialogs and the message box. A responder set by a test
// answers them instead of an operator; without a screen to show them on
// (offscreen or minimal platform) nothing is chosen and messages go to the
// standard error, so nothing ever waits for an operator who is not there.
// A dialog waits in the toolkit's one wait: a stop request closes it as if
// cancelled, and none opens while one is pending.
#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <cstdio>

#include "toolkit/toolkit_qt.h"

namespace {

DialogResponder dialogResponder = nullptr;
bool shownOffscreen = false;

bool operator_present()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()) || !OnGuiThread()) return false;
    if (shownOffscreen) return true;
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

// "*.xml" gives "xml"; anything else gives no suffix.
QString suffix_of(const char* pattern)
{
    const QString text = QString::fromUtf8(pattern ? pattern : "");
    return text.startsWith(QLatin1String("*.")) && !text.contains(';') ? text.mid(2) : QString();
}

int file_chosen(const std::string& path)
{
    if (path.empty()) return 0;
    return QFileInfo::exists(QString::fromStdString(path)) ? 1 : 2;  // existing file, new file
}

// Shows the dialog application-modal until it is answered; a stop request closes it.
int run_dialog(QDialog& dialog)
{
    if (StopRequestPending()) return QDialog::Rejected;
    bool finished = false;
    QObject::connect(&dialog, &QDialog::finished, &dialog, [&finished] { finished = true; });
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    if (WaitForEvents(InputGate::Open, [&finished] { return finished; }, nullptr) != WaitEnd::Done) dialog.reject();
    return dialog.result();
}

}  // namespace

void SetDialogResponder(DialogResponder responder) { dialogResponder = responder; }

void ShowDialogsOffscreen(bool shown) { shownOffscreen = shown; }

int FileSelectPopup(const std::string& directory, const char* defaultPattern, const char* typeList, const char* title,
                    FileButton button, bool restrictExtension, bool allowCancel, bool allowMakeDirectory,
                    std::string& path)
{
    (void)allowCancel;  // the operator can always close a dialog window
    if (dialogResponder) {
        path = dialogResponder(title ? title : "", directory);
        return file_chosen(path);
    }
    path.clear();
    if (!operator_present()) return 0;
    QFileDialog dialog(QApplication::activeWindow(), QString::fromUtf8(title ? title : ""),
                       QString::fromStdString(directory), QString::fromUtf8(typeList ? typeList : ""));
    dialog.setAcceptMode(button == VAL_SAVE_BUTTON ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(button == VAL_SAVE_BUTTON ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (restrictExtension) dialog.setDefaultSuffix(suffix_of(defaultPattern));
    dialog.setOption(QFileDialog::ReadOnly, !allowMakeDirectory);
    if (run_dialog(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return 0;
    path = dialog.selectedFiles().first().toStdString();
    return file_chosen(path);
}

int DirSelectPopup(const std::string& directory, const char* title, bool allowCancel, bool allowMakeDirectory,
                   std::string& path)
{
    (void)allowCancel;
    if (dialogResponder) {
        path = dialogResponder(title ? title : "", directory);
        return path.empty() ? 0 : 1;
    }
    path.clear();
    if (!operator_present()) return 0;
    QFileDialog dialog(QApplication::activeWindow(), QString::fromUtf8(title ? title : ""),
                       QString::fromStdString(directory));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setOption(QFileDialog::ReadOnly, !allowMakeDirectory);
    if (run_dialog(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return 0;
    path = dialog.selectedFiles().first().toStdString();
    return 1;
}

namespace {

QPointer<QMessageBox> openQuestion;

// Escape in a question answers No, as it closes a menu: the question takes
// the key before the program-wide Escape of the Stop button sees it.
class EscapeAnswersNo : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::ShortcutOverride) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Escape || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
        event->accept();  // the key press then reaches the box, whose escape button is No
        return true;
    }
};

}  // namespace

void AskQuestion(const char* title, const char* question, void (*onYes)())
{
    if (openQuestion) {
        openQuestion->raise();
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Question, QString::fromUtf8(title ? title : ""),
                                QString::fromUtf8(question ? question : ""), QMessageBox::Yes | QMessageBox::No,
                                QApplication::activeWindow());
    box->setObjectName(QStringLiteral("question"));
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setDefaultButton(QMessageBox::No);
    box->setEscapeButton(QMessageBox::No);
    box->installEventFilter(new EscapeAnswersNo(box));
    for (QAbstractButton* button : box->buttons()) button->setProperty("duringWaits", true);
    QObject::connect(box, &QMessageBox::buttonClicked, box, [box, onYes](QAbstractButton* button) {
        const bool yes = box->standardButton(button) == QMessageBox::Yes;
        box->close();
        if (yes && onYes) onYes();
    });
    openQuestion = box;
    box->show();
}

bool DismissQuestion()
{
    if (!openQuestion) return false;
    openQuestion->close();
    openQuestion = nullptr;
    return true;
}

void MessagePopup(const char* title, const char* message)
{
    title = title ? title : "";
    message = message ? message : "";
    if (dialogResponder) {
        dialogResponder(title, message);
        return;
    }
    if (!operator_present()) {
        std::fprintf(stderr, "%s: %s\n", title, message);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(title), QString::fromUtf8(message), QMessageBox::Ok,
                    QApplication::activeWindow());
    run_dialog(box);
}
