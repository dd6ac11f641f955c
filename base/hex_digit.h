#pragma once
// The value of one hexadecimal digit, or -1: a strict reader, where QByteArray::fromHex skips
// what is not a digit.
namespace crv {

constexpr int hex_digit(char32_t c)
{
    if (c >= '0' && c <= '9')
        return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<int>(c - 'a') + 10;
    if (c >= 'A' && c <= 'F')
        return static_cast<int>(c - 'A') + 10;
    return -1;
}

}  // namespace crv
