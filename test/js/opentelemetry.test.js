'use strict';

// corvit/opentelemetry with the real OpenTelemetry packages: the attributes'
// names and values are those of @opentelemetry/semantic-conventions, each
// brand of the catalogue maps as its kind allows, answers of every shape map
// as they should, detectResources and the README's NodeSDK lines give what
// info() says, a detector that fails gives an empty resource and says why,
// and the package without OpenTelemetry still loads and answers.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { diag, DiagLogLevel } = require('@opentelemetry/api');
const { detectResources, envDetector } = require('@opentelemetry/resources');
const stable = require('@opentelemetry/semantic-conventions');
const incubating = require('@opentelemetry/semantic-conventions/incubating');
const { info } = require('../..');
const { CorvitDetector, corvitDetector, resourceAttributes } = require('../../opentelemetry');
const catalogue = require('../../catalogue.json');

const root = path.join(__dirname, '..', '..');
const manifest = require('../../package.json');
const brands = new Map(catalogue.brands.map((b) => [b.id, b]));
const chainOf = (id) => (id ? [id, ...chainOf(brands.get(id).refines)] : []);
const id64 = '2b7c3f9e5d10a4c86e0f1b2a3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f';

// Each attribute of the conventions that the detector gives, by the name
// the package exports it under.
const conventions = {
  'cloud.provider': 'ATTR_CLOUD_PROVIDER',
  'cloud.platform': 'ATTR_CLOUD_PLATFORM',
  'container.runtime.name': 'ATTR_CONTAINER_RUNTIME_NAME',
  'container.id': 'ATTR_CONTAINER_ID',
};
const valuesOf = (prefix) => new Map(Object.entries(incubating).filter(([k]) => k.startsWith(prefix)).map(([k, v]) => [v, k]));

// An answer with the layers given as [id, containerId?], chains from the catalogue.
function answer(...layers) {
  return {
    layers: layers.map(([id, containerId]) => ({
      id, chain: brands.has(id) ? chainOf(id) : [id], ...(containerId ? { containerId } : {}),
    })),
  };
}

test('the attributes are the conventions\' names, and each brand maps as its kind and the conventions allow', () => {
  for (const [name, exported] of Object.entries(conventions)) assert.strictEqual(incubating[exported], name, exported);
  assert.strictEqual(stable.ATTR_CONTAINER_ID, 'container.id');
  const providers = valuesOf('CLOUD_PROVIDER_VALUE_');
  const platforms = valuesOf('CLOUD_PLATFORM_VALUE_');
  const mapped = {};
  for (const b of catalogue.brands) {
    const a = resourceAttributes(answer([b.id]));
    for (const key of Object.keys(a)) assert.ok(key in conventions || key.startsWith('corvit.'), `${b.id}: ${key}`);
    if (a['cloud.provider'] !== undefined) {
      assert.strictEqual(b.layer, 'vm', b.id);
      // A value of each list, the platform's name led by the provider's.
      const provider = providers.get(a['cloud.provider']);
      const platform = platforms.get(a['cloud.platform']);
      assert.ok(provider && platform, `${b.id}: ${a['cloud.provider']} ${a['cloud.platform']}`);
      assert.ok(platform.startsWith(`CLOUD_PLATFORM_VALUE_${provider.slice('CLOUD_PROVIDER_VALUE_'.length)}_`), b.id);
      mapped[b.id] = a['cloud.platform'];
    }
    if (a['container.runtime.name'] !== undefined) assert.strictEqual(b.type, 'Container', b.id);
    if (a['corvit.orchestrator'] !== undefined) assert.deepStrictEqual([b.layer, a['corvit.orchestrator']], ['container', 'kubernetes']);
  }
  // Every container brand names its runtime, but those of no named runtime:
  // a container of none that Corvit names, an OCI runtime, the orchestrator
  // alone.
  const unnamed = catalogue.brands.filter((b) => b.type === 'Container' && !resourceAttributes(answer([b.id]))['container.runtime.name']);
  assert.deepStrictEqual(unnamed.map((b) => b.id).sort(), ['container-other', 'kubernetes', 'oci']);
  assert.deepStrictEqual(Object.keys(mapped).sort(), ['alibaba-cloud', 'aws-nitro', 'azure-hyperv', 'gce', 'hetzner', 'oracle-cloud',
    'scaleway', 'vultr']);
});

test('answers of each shape: the innermost container, the cloud, the orchestrator, unnamed layers', () => {
  const cases = [
    ['Docker with its id in Firecracker', answer(['docker', id64], ['firecracker']), {
      'container.runtime.name': 'docker', 'container.id': id64,
      'corvit.layers': ['docker', 'firecracker'], 'corvit.chains': ['docker', 'firecracker/kvm'],
    }],
    ['containerd in Kubernetes on EC2, confidential', answer(['kubernetes-containerd', id64], ['aws-nitro'], ['amd-sev-snp']), {
      'cloud.provider': 'aws', 'cloud.platform': 'aws_ec2',
      'container.runtime.name': 'containerd', 'container.id': id64, 'corvit.orchestrator': 'kubernetes',
      'corvit.layers': ['kubernetes-containerd', 'aws-nitro', 'amd-sev-snp'],
      'corvit.chains': ['kubernetes-containerd/containerd', 'aws-nitro/kvm', 'amd-sev-snp'],
    }],
    ['nested runtimes: the inner one, even without an id', answer(['podman'], ['docker', id64]), {
      'container.runtime.name': 'podman', 'corvit.layers': ['podman', 'docker'], 'corvit.chains': ['podman', 'docker'],
    }],
    ['a sandbox within a container: the container', answer(['flatpak'], ['docker', id64], ['azure-hyperv']), {
      'cloud.provider': 'azure', 'cloud.platform': 'azure.vm', 'container.runtime.name': 'docker', 'container.id': id64,
      'corvit.layers': ['flatpak', 'docker', 'azure-hyperv'], 'corvit.chains': ['flatpak/bubblewrap', 'docker', 'azure-hyperv/hyperv'],
    }],
    ['unnamed layers: a container id without a runtime', answer(['container-other', id64], ['vm-other']), {
      'container.id': id64, 'corvit.layers': ['container-other', 'vm-other'], 'corvit.chains': ['container-other', 'vm-other'],
    }],
    ['a cloud that the conventions have no value for', answer(['digitalocean']), {
      'corvit.layers': ['digitalocean'], 'corvit.chains': ['digitalocean/kvm'],
    }],
    ['bare metal', answer(), { 'corvit.layers': [], 'corvit.chains': [] }],
  ];
  for (const [what, a, expected] of cases) assert.deepStrictEqual(resourceAttributes(a), expected, what);
});

// The attributes that detectResources settles on with these detectors.
async function settled(detectors) {
  const resource = detectResources({ detectors });
  await resource.waitForAsyncAttributes();
  return resource.attributes;
}

test('detectResources gives what info() says here, and the environment\'s attributes win when their detector comes after', async () => {
  const expected = resourceAttributes(await info());
  assert.deepStrictEqual(await settled([corvitDetector]), expected);
  const chosen = new CorvitDetector({ techniques: { only: ['GPU_CAPABILITIES'] } });  // no probe on Linux
  assert.deepStrictEqual(await settled([chosen]), { 'corvit.layers': [], 'corvit.chains': [] });
  const saved = process.env.OTEL_RESOURCE_ATTRIBUTES;
  process.env.OTEL_RESOURCE_ATTRIBUTES = 'corvit.layers=set';
  try {
    assert.strictEqual((await settled([corvitDetector, envDetector]))['corvit.layers'], 'set');
  } finally {
    if (saved === undefined) delete process.env.OTEL_RESOURCE_ATTRIBUTES;
    else process.env.OTEL_RESOURCE_ATTRIBUTES = saved;
  }
});

test('a detector that fails gives an empty resource and says why through the diagnostic logger', async () => {
  const said = [];
  const logger = Object.fromEntries(['error', 'warn', 'info', 'debug', 'verbose'].map((l) => [l, (m) => said.push([l, m])]));
  diag.setLogger(logger, DiagLogLevel.WARN);
  try {
    const options = { get settings() { throw new Error('a getter that throws'); } };
    const detector = new CorvitDetector(options);
    const detected = detector.detect();  // does not throw
    const values = await Promise.all(Object.values(detected.attributes));  // none rejects
    assert.ok(values.every((v) => v === undefined), JSON.stringify(values));
    assert.deepStrictEqual(await settled([detector]), {});
    // once for each detect()
    const why = ['warn', 'CorvitDetector: no resource attributes, as Corvit failed: a getter that throws'];
    assert.deepStrictEqual(said, [why, why]);
  } finally {
    diag.disable();
  }
});

// A project with corvit installed as the release ships it (the files of
// `files` that node loads), with the module or without, and with the
// OpenTelemetry packages of the repository or without.
function project(t, { module, otel }) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvit-otel-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const pkg = path.join(dir, 'node_modules', 'corvit');
  fs.mkdirSync(pkg, { recursive: true });
  for (const f of ['package.json', ...manifest.files.filter((f) => /\.(js|json)$/.test(f))]) {
    fs.mkdirSync(path.dirname(path.join(pkg, f)), { recursive: true });
    fs.copyFileSync(path.join(root, f), path.join(pkg, f));
  }
  if (module) {
    fs.mkdirSync(path.join(pkg, 'build', 'Release'), { recursive: true });
    fs.symlinkSync(path.join(root, 'build', 'Release', 'Corvit.node'), path.join(pkg, 'build', 'Release', 'Corvit.node'));
  }
  if (otel) fs.symlinkSync(path.join(root, 'node_modules', '@opentelemetry'), path.join(dir, 'node_modules', '@opentelemetry'));
  return (args) => {
    const r = spawnSync(process.execPath, args, { cwd: dir, encoding: 'utf8', timeout: 60000 });
    assert.strictEqual(r.status, 0, r.stderr);
    return r.stdout;
  };
}

test('without OpenTelemetry the package loads and answers; the detector names the missing package', (t) => {
  assert.deepStrictEqual([manifest.dependencies, manifest.optionalDependencies], [undefined, undefined]);
  for (const p of Object.keys(manifest.peerDependencies)) assert.deepStrictEqual(manifest.peerDependenciesMeta[p], { optional: true }, p);
  const node = project(t, { module: true, otel: false });
  const out = node(['-e', `
    const c = require('corvit');
    c.info().then((r) => {
      let detector;
      try { require('corvit/opentelemetry'); } catch (e) { detector = e.code + ' ' + /'(@opentelemetry\\/[a-z]+)'/.exec(e.message)[1]; }
      console.log(JSON.stringify({ supported: c.supported, layers: Array.isArray(r.layers), detector }));
    });`]);
  assert.deepStrictEqual(JSON.parse(out), { supported: true, layers: true, detector: 'MODULE_NOT_FOUND @opentelemetry/api' });
});

test('with OpenTelemetry and no native module, the resource is empty and the logger says what is missing; import works', (t) => {
  const node = project(t, { module: false, otel: true });
  const out = node(['--input-type=module', '-e', `
    import { diag, DiagLogLevel } from '@opentelemetry/api';
    import { detectResources } from '@opentelemetry/resources';
    import { corvitDetector } from 'corvit/opentelemetry';
    import { info, supported } from 'corvit';
    const said = [];
    diag.setLogger({ warn: (m) => said.push(m), error() {}, info() {}, debug() {}, verbose() {} }, DiagLogLevel.WARN);
    const resource = detectResources({ detectors: [corvitDetector] });
    await resource.waitForAsyncAttributes();
    const failure = await info().then(() => 'info() answered', (e) => e.message);
    console.log(JSON.stringify({ supported, attributes: resource.attributes, said, failure }));`]);
  const r = JSON.parse(out);
  assert.deepStrictEqual([r.supported, r.attributes], [false, {}]);
  assert.match(r.failure, /no native module/);
  assert.deepStrictEqual(r.said, [`CorvitDetector: no resource attributes, as Corvit failed: ${r.failure}`]);
});

test('the README\'s NodeSDK lines put Corvit\'s attributes on the spans\' resource', async (t) => {
  const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');
  const section = readme.slice(readme.indexOf('\n## OpenTelemetry resource detector\n'));
  const lines = /```js\n([\s\S]*?)```/.exec(section)[1];
  assert.match(lines, /new NodeSDK\(/);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvit-otel-readme-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  fs.mkdirSync(path.join(dir, 'node_modules'));
  fs.symlinkSync(root, path.join(dir, 'node_modules', 'corvit'));
  fs.symlinkSync(path.join(root, 'node_modules', '@opentelemetry'), path.join(dir, 'node_modules', '@opentelemetry'));
  fs.writeFileSync(path.join(dir, 'app.js'), `${lines}
require('@opentelemetry/api').trace.getTracer('readme').startSpan('one').end();
sdk.shutdown();
`);
  // The console exporter prints each span with its resource; no other exporter.
  const env = { ...process.env, OTEL_TRACES_EXPORTER: 'console', OTEL_METRICS_EXPORTER: 'none', OTEL_LOGS_EXPORTER: 'none' };
  const r = spawnSync(process.execPath, ['app.js'], { cwd: dir, encoding: 'utf8', timeout: 60000, env });
  assert.strictEqual(r.status, 0, r.stderr);
  const printed = /'corvit\.layers': \[([^\]]*)\]/.exec(r.stdout);
  assert.ok(printed, r.stdout);
  const ids = printed[1].trim() ? printed[1].trim().split(/,\s*/).map((s) => s.replace(/'/g, '')) : [];
  assert.deepStrictEqual(ids, (await info()).layers.map((l) => l.id));
  assert.match(r.stdout, /'host\.name':/);  // the SDK's own detectors kept
});
