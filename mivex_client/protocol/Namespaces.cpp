// The namespace table of both protocols, as generated from the service
// definition. Every outgoing envelope declares these prefixes in this order;
// on input the SOAP, XML Schema and instance rows also match other W3C years
// (a SOAP 1.2 envelope is read as SOAP 1.2).
#include "soapH.h"
#include "Mivex.nsmap"
