'use strict';

// An OpenTelemetry resource detector over info(): the clouds, container
// runtimes and orchestrator that Corvit finds, offline, as resource
// attributes of the semantic conventions, and Corvit's layers under its own
// namespace. It fits the ResourceDetector of @opentelemetry/resources 2 and
// 3: detect() returns at once, each attribute a Promise that the SDK awaits.
// It never throws: when info() fails, every attribute resolves to undefined
// (an empty resource) and OpenTelemetry's diagnostic logger says why.
const { diag } = require('@opentelemetry/api');
const { info } = require('./index');

// The conventions' names, as @opentelemetry/semantic-conventions exports
// them (ATTR_CLOUD_PROVIDER, ATTR_CLOUD_PLATFORM, ATTR_CONTAINER_RUNTIME_NAME
// from its incubating entry point, copied here as that package advises for
// attributes that are not stable yet; ATTR_CONTAINER_ID is stable).
const CLOUD_PROVIDER = 'cloud.provider';
const CLOUD_PLATFORM = 'cloud.platform';
const CONTAINER_RUNTIME_NAME = 'container.runtime.name';
const CONTAINER_ID = 'container.id';
// Corvit's own: the layers' ids innermost first, each layer's chain (its id
// and the ids it refines, joined by "/"), and the orchestrator, which the
// conventions have no attribute for.
const LAYERS = 'corvit.layers';
const CHAINS = 'corvit.chains';
const ORCHESTRATOR = 'corvit.orchestrator';
const KEYS = [CLOUD_PROVIDER, CLOUD_PLATFORM, CONTAINER_RUNTIME_NAME, CONTAINER_ID, LAYERS, CHAINS, ORCHESTRATOR];

// By Corvit's brand id, what a layer of that brand gives: the cloud's
// provider and platform (the conventions' CLOUD_PROVIDER_VALUE_* and
// CLOUD_PLATFORM_VALUE_*; clouds they have no value for are not here), the
// container runtime's name (Corvit's id for it), the orchestrator. A layer
// takes each from the first id of its chain that has it: a
// "kubernetes-containerd" layer, which refines "containerd", gives both the
// orchestrator and the runtime.
const BRANDS = {
  'aws-nitro': { provider: 'aws', platform: 'aws_ec2' },
  'azure-hyperv': { provider: 'azure', platform: 'azure.vm' },
  'gce': { provider: 'gcp', platform: 'gcp_compute_engine' },
  'alibaba-cloud': { provider: 'alibaba_cloud', platform: 'alibaba_cloud_ecs' },
  'hetzner': { provider: 'hetzner', platform: 'hetzner.cloud_server' },
  'oracle-cloud': { provider: 'oracle_cloud', platform: 'oracle_cloud_compute' },
  'scaleway': { provider: 'scaleway_cloud', platform: 'scaleway_cloud_compute' },
  'vultr': { provider: 'vultr', platform: 'vultr.cloud_compute' },
  'docker': { runtime: 'docker' },
  'podman': { runtime: 'podman' },
  'containerd': { runtime: 'containerd' },
  'cri-o': { runtime: 'cri-o' },
  'lxc': { runtime: 'lxc' },
  'lxc-libvirt': { runtime: 'lxc-libvirt' },
  'systemd-nspawn': { runtime: 'systemd-nspawn' },
  'rkt': { runtime: 'rkt' },
  'openvz': { runtime: 'openvz' },
  'linux-vserver': { runtime: 'linux-vserver' },
  'lx-zone': { runtime: 'lx-zone' },
  'apptainer': { runtime: 'apptainer' },
  'kubernetes': { orchestrator: 'kubernetes' },
  'kubernetes-containerd': { orchestrator: 'kubernetes' },
  'kubernetes-cri-o': { orchestrator: 'kubernetes' },
  'kubernetes-docker': { orchestrator: 'kubernetes' },
};

// What the layer's chain gives for `key`, or undefined.
function given(layer, key) {
  for (const id of layer.chain) {
    const row = Object.hasOwn(BRANDS, id) ? BRANDS[id] : null;
    if (row && row[key] !== undefined) return row[key];
  }
  return undefined;
}

// The resource attributes that an answer of info() gives.
function resourceAttributes(answer) {
  const layers = answer.layers;
  const attributes = {
    [LAYERS]: layers.map((l) => l.id),
    [CHAINS]: layers.map((l) => l.chain.join('/')),
  };
  const cloud = layers.find((l) => given(l, 'provider') !== undefined);
  if (cloud) {
    attributes[CLOUD_PROVIDER] = given(cloud, 'provider');
    attributes[CLOUD_PLATFORM] = given(cloud, 'platform');
  }
  // The innermost container: a layer of a container runtime, or one with a
  // container id (a container whose runtime has no name here). A sandbox
  // within a container is neither, and the container around it counts.
  const container = layers.find((l) => given(l, 'runtime') !== undefined || l.containerId !== undefined);
  if (container) {
    const runtime = given(container, 'runtime');
    if (runtime !== undefined) attributes[CONTAINER_RUNTIME_NAME] = runtime;
    if (container.containerId !== undefined) attributes[CONTAINER_ID] = container.containerId;
  }
  const orchestrated = layers.find((l) => given(l, 'orchestrator') !== undefined);
  if (orchestrated) attributes[ORCHESTRATOR] = given(orchestrated, 'orchestrator');
  return attributes;
}

// What a failure says, whatever was thrown.
function reason(err) {
  try {
    return err instanceof Error ? err.message : String(err);
  } catch {
    return 'an error that has no text';
  }
}

// A detector that asks info() with the options given (none: the defaults).
class CorvitDetector {
  constructor(options) {
    this.options = options;
  }

  detect() {
    let answer;
    try {
      answer = info(this.options);  // a getter of the options may throw
    } catch (err) {
      answer = Promise.reject(err);
    }
    const found = answer.then(resourceAttributes).catch((err) => {
      diag.warn(`CorvitDetector: no resource attributes, as Corvit failed: ${reason(err)}`);
      return {};
    });
    const attributes = {};
    for (const key of KEYS) attributes[key] = found.then((a) => a[key]);
    return { attributes };
  }
}

const corvitDetector = new CorvitDetector();

module.exports = { CorvitDetector, corvitDetector, resourceAttributes };
