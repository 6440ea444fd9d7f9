// corvit/opentelemetry: an OpenTelemetry resource detector over info().
import type { DetectedResource, ResourceDetectionConfig, ResourceDetector } from '@opentelemetry/resources';
import type { BrandId, InfoOptions, InfoResult } from './index';

/** The resource attributes that an answer of `info()` gives. */
export interface CorvitResourceAttributes {
  /** The cloud's provider, such as "aws", where the semantic conventions have a value for the cloud. */
  'cloud.provider'?: string;
  /** The cloud's platform, such as "aws_ec2", beside `cloud.provider`. */
  'cloud.platform'?: string;
  /** The innermost container's runtime, by Corvit's id for it, such as "docker" or "containerd". */
  'container.runtime.name'?: string;
  /** The innermost container's identifier (64 hexadecimal digits), where the evidence gives one. */
  'container.id'?: string;
  /** The ids of the layers, innermost first; empty when none was found. */
  'corvit.layers': BrandId[];
  /** Each layer's chain, in the order of `corvit.layers`: its id and the ids it refines, joined by "/", such as "firecracker/kvm". */
  'corvit.chains': string[];
  /** "kubernetes" where a Kubernetes layer is seen. */
  'corvit.orchestrator'?: 'kubernetes';
}

/**
 * A resource detector that asks `info(options)`. `detect()` returns at once,
 * each attribute a Promise; it never throws. When `info()` fails, the
 * resource is empty and OpenTelemetry's diagnostic logger says why.
 */
export declare class CorvitDetector implements ResourceDetector {
  constructor(options?: InfoOptions);
  readonly options: InfoOptions | undefined;
  detect(config?: ResourceDetectionConfig): DetectedResource;
}

/** The detector with `info()`'s default options. */
export declare const corvitDetector: CorvitDetector;

/** The resource attributes that an answer of `info()` gives, for a program that has one. */
export declare function resourceAttributes(answer: InfoResult): CorvitResourceAttributes;
