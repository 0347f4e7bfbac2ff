/*
 * Short forwarding calls that look up the handler anew each time and pass the text on unchanged;
 * the overload chosen by the second argument decides what the message is tied to.
 */
#pragma once
// Hands finished texts to the process-wide ErrorHandler, tied to a
// container, a tag or nothing; nothing happens when there is no handler.

#include "platform/zun/standard/PString.h"
#include "validation/ErrorHandler.h"

namespace DAVLib {

// A bare nullptr as the second argument would be ambiguous between the container and the tag form,
// so a null target needs a typed pointer.
inline void ReportError(const Zun::PString& text, Container* container) {
  if (ErrorHandler* handler = ErrorHandler::Instance()) handler->Error(text, container);
}
inline void ReportError(const Zun::PString& text, Tag* tag) {
  if (ErrorHandler* handler = ErrorHandler::Instance()) handler->Error(text, tag);
}
// The text is made by the caller before the handler is tested for, so its cost arises without a
// handler too.
inline void ReportError(const Zun::PString& text) {
  if (ErrorHandler* handler = ErrorHandler::Instance()) handler->Error(text);
}
inline void ReportWarning(const Zun::PString& text, Container* container) {
  if (ErrorHandler* handler = ErrorHandler::Instance()) handler->Warning(text, container);
}
inline void ReportWarning(const Zun::PString& text, Tag* tag) {
  if (ErrorHandler* handler = ErrorHandler::Instance()) handler->Warning(text, tag);
}
inline void ReportWarning(const Zun::PString& text) {
  if (ErrorHandler* handler = ErrorHandler::Instance()) handler->Warning(text);
}
inline void ReportTrace(const Zun::PString& text, Container* container) {
  if (ErrorHandler* handler = ErrorHandler::Instance()) handler->Trace(text, container);
}
inline void ReportTrace(const Zun::PString& text, Tag* tag) {
  if (ErrorHandler* handler = ErrorHandler::Instance()) handler->Trace(text, tag);
}

}  // namespace DAVLib
