// A translation unit linked ahead of the library: its globals are
// initialised before any of the library's own, as another library's or a
// host's static constructors may be.
#include "early_user.h"

#include "md5.h"
#include "service.h"
#include "sha1.h"

const std::string earlySha1 = sha1("abc");
const std::string earlyMd5 = md5("abc");
const std::string earlyUrl = LinkService().PrepareUrl("ak:x?hdnts=1");
