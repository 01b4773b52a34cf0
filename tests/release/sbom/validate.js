// SPDX-License-Identifier: MIT
// Validates a CycloneDX 1.6 JSON document against CycloneDX's own schema,
// with CycloneDX's own library as installed in FOLDER
// (install_sbom_validator.sh): offline, the schemas ship with it. Exits 1
// when the document is invalid, saying why.
// Usage: node validate.js FOLDER DOCUMENT
'use strict'
const fs = require('fs')
const path = require('path')

const [folder, document] = process.argv.slice(2)
if (document === undefined) {
  console.error('usage: node validate.js FOLDER DOCUMENT')
  process.exit(2)
}
// From FOLDER, not from beside this file, where nothing is installed.
const CDX = require(require.resolve('@cyclonedx/cyclonedx-library', { paths: [path.resolve(folder)] }))

async function main () {
  const version = CDX.Spec.Version.v1dot6
  const text = fs.readFileSync(document, 'utf8')
  const errors = await new CDX.Validation.JsonStrictValidator(version).validate(text)
  if (errors !== null) {
    console.log(`FAIL: ${document} is not valid CycloneDX ${version}:`)
    console.log(JSON.stringify(errors, null, 2))
    process.exit(1)
  }
  // The schema takes any version the document claims.
  const claimed = JSON.parse(text).specVersion
  if (claimed !== version) {
    console.log(`FAIL: ${document} claims CycloneDX ${claimed}, valid as ${version}`)
    process.exit(1)
  }
  console.log(`${document} is valid CycloneDX ${version} (strict JSON schema)`)
}

main().catch((error) => {
  console.error(error)
  process.exit(2)
})
