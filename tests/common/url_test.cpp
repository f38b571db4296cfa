/*
 * Checks with one table that FillUrlPlaceholders puts the code and the password in place of [Код]
 * and [Пароль], whatever the letter case. The values go in percent-encoded from their Windows-1251
 * bytes, so А becomes %C0, and a placeholder spelled inside a value is encoded like other text.
 */
#include "pharm/url.h"

#include <gtest/gtest.h>

using namespace pharm;

TEST(FillUrlPlaceholders, ReplacesEveryPlaceholderInAnyCase) {
    struct Case {
        const char* tmpl;
        const char* code;
        const char* password;
        const char* expected;
    } cases[] = {
        {"http://h/client/sql/price.php?user=[Код]&pass=[Пароль]", "0457", "secret",
         "http://h/client/sql/price.php?user=0457&pass=secret"},
        {"http://h/p?u=[КОД]&c=[код]&p=[пароль]&q=[ПаРоЛь]", "12", "pw",
         "http://h/p?u=12&c=12&p=pw&q=pw"},
        {"http://h/p", "1", "2", "http://h/p"},
        // Values cannot change the query.
        {"http://h/p?user=[Код]&pass=[Пароль]", "a b", "x&admin=1#frag",
         "http://h/p?user=a%20b&pass=x%26admin%3D1%23frag"},
        // A value that spells a placeholder is not replaced again.
        {"http://h/p?user=[Код]&pass=[Пароль]", "[Пароль]", "pw",
         "http://h/p?user=%5B%CF%E0%F0%EE%EB%FC%5D&pass=pw"},
        // Letters, digits and the unreserved marks go as they are.
        {"[Код]", "Ab9-._~", "", "Ab9-._~"},
        {"[Код]", "Аптека", "", "%C0%EF%F2%E5%EA%E0"},
        {"[Код][Пароль]", "", "", ""},
    };
    // The literals are UTF-8 and are decoded before the call; the template in the failure message
    // tells the unnamed cases apart.
    for (const Case& c : cases)
        EXPECT_EQ(FillUrlPlaceholders(QString::fromUtf8(c.tmpl), QString::fromUtf8(c.code),
                                      QString::fromUtf8(c.password)),
                  QString::fromUtf8(c.expected))
            << c.tmpl;
}
