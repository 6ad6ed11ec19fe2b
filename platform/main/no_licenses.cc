// The licence texts of the program's twin that only serves to find which libraries the
// program loads.
extern const char kesuLicenseTexts[];
const char kesuLicenseTexts[] = "";
