/* Host strings as the library holds them. A host string variable holds a
 * HostStringValue: the address of the first byte of a string whose 32-bit
 * byte length stands just before it and which is followed by two zero
 * bytes (an automation string, BSTR on Windows). The exported header
 * repeats these two typedefs for hosts; exports/ includes both, so a
 * difference between them does not compile. Plain C. */
#ifndef KLEVIR_PLATFORM_HOST_STRING_H_
#define KLEVIR_PLATFORM_HOST_STRING_H_

#if defined(_WIN32)
typedef wchar_t *HostStringValue;
#else
typedef char *HostStringValue;
#endif
typedef HostStringValue HostString;

#endif /* KLEVIR_PLATFORM_HOST_STRING_H_ */
