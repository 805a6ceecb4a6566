// The reference reading of the URL test table: Node's WHATWG URL. Prints, for
// each input given as a JSON array in the first argument, one line:
// "invalid", or "host|port|credentials" with the serialised host.
const inputs = JSON.parse(process.argv[2]);
for (const input of inputs) {
  let url;
  try {
    url = new URL(input);
  } catch {
    console.log("invalid");
    continue;
  }
  const credentials = url.username !== "" || url.password !== "" ? "credentials" : "none";
  console.log(`${url.hostname === "" ? "(none)" : url.hostname}|${url.port}|${credentials}`);
}
