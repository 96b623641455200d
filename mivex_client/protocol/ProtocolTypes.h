#pragma once

// Types of the Mivex protocols that have serializers of our own.

// Status of a repository reply ("tolvar:errorCode"). Held as a plain int so
// that any number a server sends is kept as it is.
enum : int {
    MIVEX_SUCCESS = 0,
    MIVEX_DATABASEERROR = 1,
    MIVEX_NOTFOUND = 2,
    MIVEX_TARGETNOTFOUND = 3,
    MIVEX_ALREADYEXISTS = 4,
    MIVEX_ACCESSDENIED = 5,
    MIVEX_DATAERROR = 6,
    MIVEX_FORMATERROR = 7
};

// Access mode of a session ("zdev:eAccess"); not contiguous.
enum : int { SERVICE_READ = 1, SERVICE_WRITE = 2, SERVICE_READ_WRITE = 3, SERVICE_EXCLUSIVE = 7 };

// "xsd:base64Binary": bytes and their count. A null pointer means the value
// is absent and no element is written; a pointer with zero bytes is written
// as an empty element. Bytes read from a reply belong to the SOAP context.
class BinaryValue
{
public:
    unsigned char* __ptr = nullptr;
    int __size = 0;
};

// The device list is declared before the generated descriptor class.
class zdev__Descriptor;
