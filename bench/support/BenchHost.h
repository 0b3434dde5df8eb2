// What the host benchmarks share: a hosting program's chat relay without a chat window, and honest or
// hostile clients over loopback that log in, read whole frames and time a line there and back.
#pragma once

#include "platform/Socket.h"
#include "protocol/NetMessage.h"

#include <memory>
#include <string>

class CNetUser;

// The chat's relay as the host does it, without a chat window: the line goes back to everyone.
void echoChat(CNetMessage& message, CNetUser& sender);
// The message's whole frame as it goes on the wire.
std::string frameOf(CNetMessage message);
// A first frame that logs in under the name with the password.
CNetMessage loginMessage(const std::string& name, const std::string& password);
// Reads whole frames off the connection; true when one of them has the code.
bool takeFrames(qmplat::CConnection& connection, const char* code);
// A connection to the host from the loopback address.
std::unique_ptr<qmplat::CConnection> openFrom(const std::string& source);
// A client logged in under the name from the loopback address, the host's answer read.
std::unique_ptr<qmplat::CConnection> logIn(const std::string& name, const std::string& source = "127.0.0.1");
// One honest line there and back, in seconds; the host steps meanwhile, and the step, when given, with it
// (what the program's timer tick does besides).
double roundTrip(qmplat::CConnection& honest, const std::string& line, void (*step)() = nullptr);
