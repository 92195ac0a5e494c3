// The message that carries a big answer from the program to the page's web process: the
// answer's text in a sealed memory file (its one descriptor in the message's fd list), the
// id the reply named as the message's parameter. The program's small library in the web
// process (page_extension/) hands it to the page's receiver and replies whether it did.
#pragma once

namespace corvella {

// Versioned: a library of another version leaves the message unhandled, and the program then
// hands the answer over in a call into the page instead.
inline constexpr const char* kAnswerMessageName = "corvella-answer-1";

// Sent once the page has been quiet after big answers: the library asks the page's script
// engine to collect the garbage they left (the texts and their parsed copies) and hands the
// memory its process freed back to the system.
inline constexpr const char* kReleaseMemoryMessageName = "corvella-release-memory-1";

// The page's receiver of delivered answers, defined once by the shell's script interface.
inline constexpr const char* kAnswerReceiverName = "__corvellaShellAnswer";

// The folder, beside the program, that holds the library, and the library's file name.
inline constexpr const char* kWebExtensionsFolderName = "web-extensions";
inline constexpr const char* kAnswerExtensionFileName = "libcorvella-answer-receiver.so";

}  // namespace corvella
