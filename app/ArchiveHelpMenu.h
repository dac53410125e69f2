#pragma once
// The archive window's help menu beyond the help file: the about box, the maker's e-mail,
// the sending service's web site, the privacy policy (the recorder window's too); and the
// station fetcher program, which is offered only where its file is installed.

#include <QString>

class QWidget;

namespace kestrova {

// The about box with the application name row 45, modally.
void ShowArchiveAbout(QWidget* aParent);
// A new mail to the maker's support address, in the desktop's mail program.
bool SendSupportEmail();
// The sending service's web site in the desktop's browser.
bool OpenServiceWebSite();
// What the privacy policy opens, by text row 48: a web address as such; a file name in
// the language folder, else in the program's folder. Empty when the row names neither.
QString PrivacyPolicyTarget(const QString& aLanguageFolder, const QString& aProgramFolder);
// Opens that; false when there is none, its document is missing or nothing could open it.
bool OpenPrivacyPolicy(const QString& aLanguageFolder, const QString& aProgramFolder);
// The Privacy Policy command of both windows: the policy, or the message naming it.
void PrivacyPolicyCommand(const QString& aLanguageFolder, const QString& aProgramFolder);

// The fetcher program under the program's folder (with a trailing "/").
QString FetcherPath(const QString& aProgramFolder);
// Starts the fetcher in its own folder when its file exists; false otherwise.
bool StartFetcher(const QString& aFetcherPath);

} // namespace kestrova
