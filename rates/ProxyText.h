#pragma once

#include <QString>

namespace rates {

// A text (libcurl's error message, say) with the user name and password taken out of every
// address in it: in each word holding an '@', everything after the scheme's "://" (or from
// the word's start) up to the word's last '@' goes. A password may hold '@' or a quote; a
// word is only ended by a blank.
QString withoutUserInfo(const QString &text);

// libcurl's message fit to show and log: a proxy variable's whole value quoted in it (libcurl
// quotes an address it cannot read) becomes "(the proxy address)", then withoutUserInfo().
QString withoutProxySecrets(const QString &curlMessage);

// The host and port of a proxy address as https_proxy and its kin hold it ("host",
// "host:port", "[v6]:port", with or without a scheme and a user:password@), without the user
// name and password (everything up to the last '@'). Empty when the address cannot be read
// plainly (a '/' before the last '@', a blank, no host): then nothing of it is shown.
QString proxyHostAndPort(const QString &address);

} // namespace rates
